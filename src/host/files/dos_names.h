// How the program's DOS names meet the host's entries: upper case stands for either case, and
// of several spellings the first in byte order is the one meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tagspin::host {

// Upper-cases the letters a to z only; every other byte stays.
std::string dosUpperCase(std::string_view text);

// Whether the host entry is a spelling of the name (as the program names files: upper case),
// exactly or with any of its letters in lower case.
bool isSpellingOf(std::string_view entry, std::string_view name);

// The name with the case of its first letter a to z turned (TAGSPIN.LIN: tAGSPIN.LIN), a
// spelling nobody types, so that no entry the kernel keeps for it can be stale: where the
// directory finds it as the name itself, the directory finds every spelling. Empty for a name
// without such a letter.
std::string turnedSpelling(std::string_view name);

// The entry a directory that folds case keeps for name: of the entries that are name in any
// case, the first in byte order (a hidden one, beginning with a period, never); name itself when
// none is.
std::string storedSpelling(const std::vector<std::string>& entries, std::string_view name);

}  // namespace tagspin::host
