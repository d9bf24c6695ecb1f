// Locales of one byte per character for the tests, built with localedef into a directory of
// their own, so the machine need not have them installed: LOCPATH names the directory.
#pragma once

#include <string>

namespace tagspin::testing {

class ByteLocales {
 public:
  // Builds en_US.IBM437 (the PC character set) and en_US.ISO-8859-1 (Latin-1).
  ByteLocales();
  // Removes the directory with the locales.
  ~ByteLocales();
  ByteLocales(const ByteLocales&) = delete;
  ByteLocales& operator=(const ByteLocales&) = delete;

  // True when both locales were built; otherwise why() tells why not.
  bool built() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // The directory for LOCPATH.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string why_;
};

}  // namespace tagspin::testing
