/*
 * Compiles two single-byte locales into a fresh directory under /tmp. The first failure stores its
 * reason and stops the building, and a stored reason is what makes the object count as not built.
 * The destructor removes the directory even after a failed build.
 */
#include "test_support/locales.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace tagspin::testing {

ByteLocales::ByteLocales() {
  char pattern[] = "/tmp/tagspin-locales-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why_ = "no temporary directory for the locales";
    return;
  }
  path_ = pattern;
  for (const char* charmap : {"IBM437", "ISO-8859-1"}) {
    const std::string name = path_ + "/en_US." + charmap;
    // localedef exits with 1 after mere warnings; the compiled locale is what counts.
    const std::string command =
        std::string("localedef -i en_US -f ") + charmap + " '" + name + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (!std::filesystem::exists(name + "/LC_CTYPE")) {
      why_ = std::string("localedef could not build en_US.") + charmap +
             " (is the locales package with its sources installed?)";
      return;
    }
  }
}

ByteLocales::~ByteLocales() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Passing an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tagspin::testing
