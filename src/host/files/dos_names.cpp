/*
 * Folds case by byte arithmetic on a to z alone, so the locale and bytes above 0x7F play no part.
 * storedSpelling upper-cases the wanted name once and holds each listed entry against it.
 */
#include "host/files/dos_names.h"

namespace tagspin::host {

std::string dosUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool isSpellingOf(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size()) return false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    char c = entry[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != name[i]) return false;
  }
  return true;
}

std::string turnedSpelling(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
      return out;
    }
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + 32);
      return out;
    }
  }
  return "";
}

std::string storedSpelling(const std::vector<std::string>& entries, std::string_view name) {
  // isSpellingOf folds only the entry, so a lower-case name must be raised first.
  const std::string wanted = dosUpperCase(name);
  const std::string* best = nullptr;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry[0] == '.' || !isSpellingOf(entry, wanted)) continue;
    // Upper case sorts before lower, so Tagspin.Lin beats tagspin.lin whatever the listing order.
    if (best == nullptr || entry < *best) best = &entry;
  }
  return best != nullptr ? *best : std::string(name);
}

}  // namespace tagspin::host
