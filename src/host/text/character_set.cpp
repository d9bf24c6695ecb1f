#include "host/text/character_set.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tagspin::host {

namespace {

// UTF-8 however it is spelled: UTF-8, utf8, UTF8, utf-8.
bool namesUtf8(std::string_view codeset) {
  std::string plain;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    plain += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return plain == "utf8";
}

// The locale name the C library takes for the character type: the first of LC_ALL, LC_CTYPE
// and LANG that is set and not empty.
std::string_view requestedLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The codeset part of language[_territory][.codeset][@modifier]; empty when there is none.
std::string_view codesetOfName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = name.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

// True for the PC code pages (CP437, IBM850, cp866, ...), which have a character for every
// byte from 128 on.
bool namesPcCodePage(std::string_view codeset) {
  std::string plain;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    plain += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const size_t digits = plain.rfind("CP", 0) == 0 ? 2 : plain.rfind("IBM", 0) == 0 ? 3 : 0;
  if (digits == 0 || plain.size() != digits + 3) return false;
  for (size_t i = digits; i < plain.size(); ++i) {
    if (plain[i] < '0' || plain[i] > '9') return false;
  }
  return plain[digits] == '4' || plain[digits] == '7' || plain[digits] == '8';
}

// The Unicode character byte stands for in codeset, through the C library's converters, which
// are there when the locale is not; nullopt when the byte alone is no character there.
std::optional<char32_t> characterOf(iconv_t converter, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* inAt = in;
  char* outAt = reinterpret_cast<char*>(out);
  size_t inLeft = 1;
  size_t outLeft = sizeof out;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) ||
      sizeof out - outLeft != 4) {
    return std::nullopt;
  }
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

CharacterSet bytesOfTheirOwn() {
  CharacterSet set;
  set.utf8 = false;
  for (int byte = 32; byte < 127; ++byte) set.printable.set(static_cast<size_t>(byte));
  return set;
}

// The bytes from 128 on that a terminal of codeset shows as characters: those the C library
// converts to a character that is no C1 control (U+0080 to U+009F). Without a converter for
// the codeset, a PC code page shows them all and any other codeset those from 160 on, as the
// ISO 8859 sets do: a C1 control must never reach the terminal as it is.
void addUpperHalf(CharacterSet& set, std::string_view codeset) {
  const std::string name(codeset);
  const iconv_t converter = iconv_open("UTF-32LE", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    const int first = namesPcCodePage(codeset) ? 128 : 160;
    for (int byte = first; byte < 256; ++byte) set.printable.set(static_cast<size_t>(byte));
    return;
  }
  for (int byte = 128; byte < 256; ++byte) {
    const auto c = characterOf(converter, static_cast<unsigned char>(byte));
    if (c && (*c < 0x80 ? *c >= 0x20 && *c != 0x7F : *c >= 0xA0)) {
      set.printable.set(static_cast<size_t>(byte));
    }
  }
  iconv_close(converter);
}

}  // namespace

CharacterSet callerCharacterSet() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  if (chosen == nullptr) {
    const std::string_view codeset = codesetOfName(requestedLocaleName());
    if (codeset.empty() || namesUtf8(codeset)) return {};
    CharacterSet set = bytesOfTheirOwn();
    addUpperHalf(set, codeset);
    return set;
  }
  const std::string name = chosen;
  CharacterSet set;
  if (name != "C" && name != "POSIX" && !namesUtf8(nl_langinfo(CODESET))) {
    set = bytesOfTheirOwn();
    for (int byte = 128; byte < 256; ++byte) {
      if (std::isprint(byte)) set.printable.set(static_cast<size_t>(byte));
    }
  }
  // Only the terminal's character set is the caller's: letter case, numbers and messages of
  // the run keep the C locale's rules.
  std::setlocale(LC_CTYPE, "C");
  return set;
}

}  // namespace tagspin::host
