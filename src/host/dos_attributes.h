// The DOS attribute record some file servers keep beside a file (the "user.DOSATTRIB"
// extended attribute): "0x" and hex digits, of which bit 0x2 marks a hidden file and 0x4 a
// system file.
#pragma once

#include "host/file_system.h"

#include <string>

namespace tagspin::host {

// Sets out's hidden and system marks from the record of the file at path, when it has one.
void readDosMarks(const std::string& path, Attributes* out);

// Gives the open file the record of the file at from, so that a rewritten hidden or system
// file stays so.
void copyDosRecord(const std::string& from, int to);

}  // namespace tagspin::host
