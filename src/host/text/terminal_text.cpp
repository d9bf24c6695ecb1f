/*
 * Turns text into what a terminal can show, one step at a time: appendShown handles the front of
 * the text and returns the bytes it used, and terminalSafeText advances by that count until none
 * are left. Multibyte UTF-8 is decoded by utf8proc and judged by utf8TerminalShows.
 */
#include "host/text/terminal_text.h"

#include <utf8proc.h>

#include "host/text/cp437.h"

namespace tagspin::host {

constexpr char kStandIn = '?';

bool utf8TerminalShows(char32_t character) {
  if (character < 0x80) return character >= 0x20 && character != 0x7F;
  // C1 controls (NEL, CSI, ...) would move the cursor or start an escape sequence, and line and
  // paragraph separators end a line on some terminals and not on others.
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(character));
  return category != UTF8PROC_CATEGORY_CC && category != UTF8PROC_CATEGORY_ZL &&
         category != UTF8PROC_CATEGORY_ZP;
}

std::size_t appendShown(std::string& out, std::string_view text, TextBytes bytes,
                        const CharacterSet& characterSet) {
  const auto byte = static_cast<unsigned char>(text.front());
  if (bytes == TextBytes::kPcGlyphs) {
    if (characterSet.utf8) {
      appendPcGlyphUtf8(out, byte);
    } else {
      out += characterSet.printable[byte] ? static_cast<char>(byte) : byte == 0 ? ' ' : kStandIn;
    }
    return 1;
  }
  if (byte < 0x80 || !characterSet.utf8) {
    // The line feed is let through here because utf8TerminalShows refuses it with the other
    // controls.
    const bool shown =
        byte == '\n' || (byte < 0x80 ? utf8TerminalShows(byte) : characterSet.printable[byte]);
    out += shown ? static_cast<char>(byte) : kStandIn;
    return 1;
  }
  utf8proc_int32_t character = 0;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                       static_cast<utf8proc_ssize_t>(text.size()), &character);
  if (length < 2) {
    out += kStandIn;
    return 1;
  }
  const auto taken = static_cast<std::size_t>(length);
  if (utf8TerminalShows(static_cast<char32_t>(character))) {
    out.append(text.substr(0, taken));
  } else {
    out += kStandIn;
  }
  return taken;
}

std::string terminalSafeText(std::string_view text, const CharacterSet& characterSet) {
  std::string shown;
  // Enough for the whole result, as no step appends more bytes than it takes.
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    at += appendShown(shown, text.substr(at), TextBytes::kCharacters, characterSet);
  }
  return shown;
}

}  // namespace tagspin::host
