// Setting a file's times as the host keeps them, so a test can make a file look as old, or as
// untouched, as its case needs.
#pragma once

#include <string>

#include "host/files/file_system.h"

namespace tagspin::testing {

// Gives the entry at path (a link itself, not what it leads to) access and modification times
// that many seconds before now, as if nothing had touched it since; false when the host
// refuses.
bool ageEntry(const std::string& path, long seconds);

// Sets the access and modification times of the entry at path to when; false when the host
// refuses.
bool setEntryTimes(const std::string& path, const host::Timestamp& when);

// Sets the access and modification times of the entry at path to now, as touch does; false
// when the host refuses.
bool touchEntry(const std::string& path);

}  // namespace tagspin::testing
