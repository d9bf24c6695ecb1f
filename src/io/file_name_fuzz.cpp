// Hostile file names for the name check: any name gives a canonical 8.3 name or one of the
// check's errors, and a canonical name passes the check again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/run_error.h"
#include "io/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool wildcards = data[0] & 1;
  int depth = (data[0] >> 1) % 8;
  std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  tagspin::CanonicalName canonical;
  try {
    canonical = tagspin::checkFileName(name, wildcards, depth);
  } catch (const tagspin::RunError& error) {
    if (error.number() != 52 && error.number() != 64 && error.number() != 68) std::abort();
    return 0;
  }
  for (const std::string& component : canonical.components) {
    // No component can step outside the place the name starts from, nor hide a separator.
    if (component.empty() || component == "." || component == "..") std::abort();
    if (component.find_first_of("/\\:") != std::string::npos) std::abort();
    if (component.find('\0') != std::string::npos) std::abort();
    if (!wildcards && !tagspin::isValidShortName(component)) std::abort();
  }
  if (canonical.fromRoot && canonical.levelsUp != 0) std::abort();
  if (canonical.levelsUp > depth) std::abort();
  std::string text = canonical.text();
  if (canonical.fromRoot && !canonical.endsInSeparator && !wildcards) {
    tagspin::CanonicalName again = tagspin::checkFileName(text, false, depth);
    if (again.text() != text) std::abort();
  }
  return 0;
}
