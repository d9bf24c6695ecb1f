// The character set of the caller's terminal, as the locale names it (LC_ALL, LC_CTYPE,
// LANG): UTF-8, or one byte per character (a PC or Latin-1 terminal reached through a door).
#pragma once

#include <bitset>

namespace tagspin::host {

struct CharacterSet {
  // The terminal takes UTF-8: PC glyphs are translated, and UTF-8 lines shown as written.
  bool utf8 = true;
  // For a terminal of one byte per character: the bytes it shows as a character of their
  // own. Bytes 32 to 126 always are; bytes below 32 and 127 never are, as they are controls.
  std::bitset<256> printable;
};

// The caller's character set. UTF-8 when the locale's codeset is UTF-8 and when no locale
// is chosen (unset, C or POSIX); else the bytes of the locale's codeset. A locale that is not
// installed is taken at its word: the codeset in its name (en_US.CP437) decides, through the C
// library's converters, which bytes from 128 on are characters there (all of them for a PC code
// page, 160 on for ISO 8859); a C1 control never counts. The run's own locale stays C throughout.
CharacterSet callerCharacterSet();

}  // namespace tagspin::host
