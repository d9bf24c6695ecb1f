// The glyphs of the PC character set (code page 437) as Unicode, for a UTF-8 terminal.
#pragma once

#include <string>

namespace tagspin::host {

// Appends the UTF-8 encoding of the Unicode character drawn for byte on the PC screen (box
// drawing, accented letters, and the symbols of bytes 1 to 31 and 127; byte 0 is a blank).
void appendPcGlyphUtf8(std::string& out, unsigned char byte);

}  // namespace tagspin::host
