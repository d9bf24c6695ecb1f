/*
 * Builds the shown copy in one pass, stepping by byte for ASCII and single-byte sets and by whole
 * sequence for other UTF-8 text.
 */
#include "host/terminal_text.h"

#include <utf8proc.h>

namespace tagspin::host {

std::string terminalSafeText(std::string_view text, const CharacterSet& characterSet) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80 || !characterSet.utf8) {
      const bool safe = byte == '\n' || (byte >= 0x20 && byte != 0x7F &&
                                         (byte < 0x80 || characterSet.printable[byte]));
      shown += safe ? static_cast<char>(byte) : '?';
      ++at;
      continue;
    }
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                         static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    // A lead byte of 0x80 or more needs at least two bytes, and an error comes back negative. An
    // error skips one byte, so decoding resumes at the next; C2 9B decodes to U+009B and gives one
    // '?' for both.
    if (length < 2 || (c >= 0x80 && c <= 0x9F)) {
      shown += '?';
      at += length > 0 ? static_cast<size_t>(length) : 1;
      continue;
    }
    shown.append(text.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
  }
  return shown;
}

}  // namespace tagspin::host
