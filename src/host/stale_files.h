// The temporary files the replaced files are written under, and the sweep of those a killed
// run left behind.
#pragma once

#include <string>
#include <string_view>

namespace tagspin::host {

// The temporary files of the replaced files begin so; a run killed before its rename leaves one.
inline constexpr std::string_view kTemporaryPrefix = ".tagspin-";

// A name in the directory that no 8.3 name can match: it begins with a period. Each attempt
// gives another name.
std::string temporaryName(int attempt);

// Removes the entry of the directory when its name is a temporary file's and it is a plain
// file nothing has written to for more than ten minutes; tells whether it went.
bool removedIfStale(int directory, const char* name);

}  // namespace tagspin::host
