// Text of the program's own making that carries bytes of a file or of the command line (a file
// name in the line on standard error), as a terminal may be given it.
#pragma once

#include <string>
#include <string_view>

#include "host/character_set.h"

namespace tagspin::host {

// text with each byte that would act on a terminal of characterSet as '?': the controls other
// than the line feed, DEL, and the C1 controls, which are bytes 128 to 159 that the set has no
// character for, or in UTF-8 the characters U+0080 to U+009F and any malformed sequence.
std::string terminalSafeText(std::string_view text, const CharacterSet& characterSet);

}  // namespace tagspin::host
