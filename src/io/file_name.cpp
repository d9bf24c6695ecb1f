/*
 * Cuts a DOS-style name into its drive, its steps up and a list of upper-case 8.3 components,
 * throwing RunError at the first thing that does not fit. The drive is checked first, then the
 * characters of the whole rest, and only then is each component resolved and shortened. The result
 * is finally rendered through text() to test its length. isValidShortName applies the same
 * character set to host entries but answers false instead of throwing.
 */
#include "io/file_name.h"

#include "host/files/dos_names.h"

#include <cstring>

#include "base/run_error.h"

namespace tagspin {
namespace {

constexpr std::size_t kMaxCanonicalLength = 129;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Takes an unsigned char so that bytes from 0x80 up do not compare as negative and pass for
// control characters. Wildcards, separators and the period are left to the callers.
bool isForbidden(unsigned char c) {
  return c < 0x20 || (c != 0 && std::strchr("\"+,:;<=>[]|", c) != nullptr);
}

// One component in 8.3 form: a ninth character of the base starts the
// extension, the extension keeps three characters, a second period fails.
std::string shortComponent(std::string_view part) {
  std::string base, extension;
  bool hasPeriod = false;
  for (char c : part) {
    if (c == '.') {
      if (hasPeriod) throw RunError(kBadFileName);
      hasPeriod = true;
    } else if (!hasPeriod && base.size() < 8) {
      base += c;
    } else if (!hasPeriod) {
      // The ninth character also counts as the period: "ABCDEFGHIJ" gives "ABCDEFGH.IJ", while
      // "ABCDEFGHI.TXT" fails at its written period.
      hasPeriod = true;
      extension += c;
    } else if (extension.size() < 3) {
      extension += c;
    }
  }
  return extension.empty() ? base : base + "." + extension;
}

}  // namespace

std::string upperCase(std::string_view text) { return host::dosUpperCase(text); }

std::string CanonicalName::text() const {
  std::string out = "C:\\";
  for (int i = 0; i < levelsUp; ++i) out += "..\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += '\\';
    out += components[i];
  }
  // Without components the text already ends in a backslash, from "C:\" or the last "..\", and
  // must not get a second.
  if (endsInSeparator && !components.empty()) out += '\\';
  return out;
}

std::string CanonicalName::hostStart() const {
  if (fromRoot) return "/";
  std::string out;
  for (int i = 0; i < levelsUp; ++i) out += "../";
  return out;
}

CanonicalName checkFileName(std::string_view name, bool wildcardsAllowed, int workingDepth) {
  CanonicalName result;
  if (name.size() >= 2 && name[1] == ':') {
    char drive = name[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 32);
    if (drive != 'C') throw RunError(kDeviceUnavailable);
    name.remove_prefix(2);
  }
  // The drive is already cut off, so a colon still present is refused below. The views taken in
  // the loop point into this copy.
  std::string rest = upperCase(name);
  for (unsigned char c : rest) {
    if (isForbidden(c)) throw RunError(kBadFileName);
    if ((c == '*' || c == '?') && !wildcardsAllowed) throw RunError(kBadFileName);
  }
  std::size_t i = 0;
  if (!rest.empty() && isSeparator(rest[0])) {
    result.fromRoot = true;
    i = 1;
  }
  while (i < rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view part(rest.data() + i, end - i);
    bool last = end >= rest.size();
    if (!last && end + 1 == rest.size()) result.endsInSeparator = true;
    i = end + 1;
    if (part.empty()) throw RunError(kBadFileName);  // two separators in a row
    if (part == ".") continue;
    if (part == "..") {
      // A ".." first cancels the component before it, so "A\..\B" gives just B. Steps up are
      // counted only while no component is held, and at most workingDepth of them.
      if (!result.components.empty()) {
        result.components.pop_back();
      } else if (!result.fromRoot && result.levelsUp < workingDepth) {
        ++result.levelsUp;
      } else {
        throw RunError(kBadFileName);  // above the root
      }
      continue;
    }
    // This also guarantees shortComponent a first character for the base, so no component comes
    // out empty.
    if (part[0] == '.') throw RunError(kBadFileName);
    result.components.push_back(shortComponent(part));
  }
  // The limit applies to the shortened text, with its "C:\" and "..\" steps counted: 129
  // characters pass, 130 fail.
  if (result.text().size() > kMaxCanonicalLength) throw RunError(kBadFileName);
  return result;
}

bool isValidShortName(std::string_view entry) {
  if (entry.empty() || entry[0] == '.' || entry.size() > 12) return false;
  std::size_t base = 0, extension = 0;
  bool hasPeriod = false;
  for (unsigned char c : entry) {
    if (c == '.') {
      if (hasPeriod) return false;
      hasPeriod = true;
      continue;
    }
    if (isForbidden(c) || c == '*' || c == '?' || c == '\\' || c == '/') return false;
    ++(hasPeriod ? extension : base);
  }
  // "NAME." is refused because shortComponent drops a bare final period, so no checked name could
  // ever equal it.
  return base >= 1 && base <= 8 && extension <= 3 && !(hasPeriod && extension == 0);
}

}  // namespace tagspin
