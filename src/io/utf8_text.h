// Lines written in UTF-8, as a terminal shows them: which lines are UTF-8 at all, and how many
// cells each character takes, from the Unicode width table of the utf8proc library.
#pragma once

#include <cstddef>
#include <string_view>

namespace tagspin {

// True when text is valid UTF-8 and holds at least one character of two or more bytes: a line
// written in UTF-8 rather than in the PC character set, whose bytes 128 to 255 are glyphs of
// their own.
bool isMultiByteUtf8(std::string_view text);

// One character of a UTF-8 text as a terminal takes it.
struct Utf8Character {
  std::size_t length = 0;  // its bytes
  int width = 0;           // its cells: 0 for a mark combined with the character before, 1 or 2
  bool printable = true;   // false for a control or separator a terminal would act on
};

// The first character of text, which begins with a valid UTF-8 sequence of two or more bytes.
Utf8Character firstUtf8Character(std::string_view text);

}  // namespace tagspin
