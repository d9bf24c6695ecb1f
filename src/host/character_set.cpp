#include "host/character_set.h"

#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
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

CharacterSet bytesOfTheirOwn() {
  CharacterSet set;
  set.utf8 = false;
  for (int byte = 32; byte < 127; ++byte) set.printable.set(static_cast<size_t>(byte));
  return set;
}

}  // namespace

CharacterSet callerCharacterSet() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  if (chosen == nullptr) {
    const std::string_view codeset = codesetOfName(requestedLocaleName());
    if (codeset.empty() || namesUtf8(codeset)) return {};
    CharacterSet set = bytesOfTheirOwn();
    for (int byte = 128; byte < 256; ++byte) set.printable.set(static_cast<size_t>(byte));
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
