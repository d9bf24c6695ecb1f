// The one rule for text at a terminal: what each byte or character of a file or of the command
// line becomes on the console's screen, on a standard output that is a terminal, and on
// standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/text/character_set.h"

namespace tagspin::host {

// How the bytes of a text are meant.
enum class TextBytes {
  kPcGlyphs,    // one PC glyph per byte: the console's lines not written in UTF-8
  kCharacters,  // characters of the terminal's own set: UTF-8 lines, messages, file names
};

// Appends to out what the byte or character at the start of text (not empty) becomes on a
// terminal of characterSet, and returns how many bytes of text that took. A PC glyph is shown as
// that glyph where the terminal has it: on a UTF-8 terminal always, on one of one byte per
// character as the byte when the set shows it as a character of its own, and byte 0 as the
// blank it is. A character the terminal shows as one of its own, and the line feed, go as they
// are. Whatever else would act on the terminal becomes the one stand-in '?', one cell wide: a
// control, DEL, a C1 control (bytes 128 to 159 that the set has no character for, U+0080 to
// U+009F), a line or paragraph separator, a malformed UTF-8 sequence (one byte of it).
std::size_t appendShown(std::string& out, std::string_view text, TextBytes bytes,
                        const CharacterSet& characterSet);

// True when a UTF-8 terminal shows the character as a character of its own, as appendShown
// decides it.
bool utf8TerminalShows(char32_t character);

// text as appendShown shows its characters (TextBytes::kCharacters), one after the other.
std::string terminalSafeText(std::string_view text, const CharacterSet& characterSet);

}  // namespace tagspin::host
