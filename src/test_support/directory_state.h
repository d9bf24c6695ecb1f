// Everything a test can see of a directory, to tell whether a program changed anything in it.
#pragma once

#include <string>

namespace tagspin::testing {

// One line for the directory and one for each entry under it, in name order, subdirectories
// followed: its type, permission bits, owner, size, modification and change times, extended
// attributes and their values, a link's target and a plain file's bytes. Two states are equal
// exactly when nothing was made, changed, marked or removed in between (an entry made and
// removed again moves the directory's times).
std::string directoryState(const std::string& directory);

}  // namespace tagspin::testing
