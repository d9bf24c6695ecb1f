// The DOS attribute record some file servers keep beside a file (the "user.DOSATTRIB"
// extended attribute): "0x" and hex digits, of which bit 0x2 marks a hidden file and 0x4 a
// system file.
#pragma once

#include "host/files/file_system.h"

#include <string>

namespace tagspin::host {

// The record of a file as it is kept, and the marks it gives.
struct DosRecord {
  std::string value;  // empty when the file has none
  bool hidden = false;
  bool system = false;
};

// The record of the open file; an empty one when it has none or it cannot be read.
DosRecord dosRecordOf(int fd);

// Sets out's hidden and system marks from the record of the file at path, when it has one;
// false when path names no file (or the host keeps no records), true otherwise.
bool readDosMarks(const std::string& path, Attributes* out);

// Gives the open file the record, so that a rewritten file keeps the marks it had.
void copyDosRecord(const DosRecord& record, int to);

}  // namespace tagspin::host
