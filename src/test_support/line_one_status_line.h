// The status line a run draws for line 1 of TAGSPIN.TXT in its working directory, written out
// here so that a test compares the program against the layout rather than against itself.
#pragma once

#include <string>

namespace tagspin::testing {

// "SRV>:Tagspin V2.13A  #1 TAGSPIN.TXT", the attribution, and blanks to 79 characters.
inline const std::string kLineOneStatusLine =
    "SRV>:Tagspin V2.13A  #1 TAGSPIN.TXT Tagspin - rotating taglines" + std::string(16, ' ');

}  // namespace tagspin::testing
