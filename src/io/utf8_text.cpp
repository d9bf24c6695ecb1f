#include "io/utf8_text.h"

#include <utf8proc.h>

#include "host/text/terminal_text.h"

namespace tagspin {

namespace {

// Decodes the character at the start of text; its length, or a negative number when the bytes
// are not a well-formed sequence (overlong forms and surrogates included).
utf8proc_ssize_t decode(std::string_view text, utf8proc_int32_t& codePoint) {
  return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &codePoint);
}

}  // namespace

bool isMultiByteUtf8(std::string_view text) {
  bool multiByte = false;
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    utf8proc_int32_t codePoint;
    const utf8proc_ssize_t length = decode(text, codePoint);
    if (length < 2) return false;
    multiByte = true;
    text.remove_prefix(static_cast<std::size_t>(length));
  }
  return multiByte;
}

Utf8Character firstUtf8Character(std::string_view text) {
  utf8proc_int32_t codePoint = 0;
  const utf8proc_ssize_t length = decode(text, codePoint);
  Utf8Character character;
  character.length = length > 0 ? static_cast<std::size_t>(length) : 1;
  character.printable = length > 0 && host::utf8TerminalShows(static_cast<char32_t>(codePoint));
  character.width = character.printable ? utf8proc_charwidth(codePoint) : 1;
  return character;
}

}  // namespace tagspin
