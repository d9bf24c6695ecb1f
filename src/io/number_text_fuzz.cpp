// Hostile position file lines for the number parser: any text gives a finite value or one of
// the parser's two errors, and storing the value fails only with an overflow.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/run_error.h"
#include "io/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double value;
  try {
    value = tagspin::parseNumber(text);
  } catch (const tagspin::RunError& error) {
    if (error.number() != 6 && error.number() != 13) std::abort();
    return 0;
  }
  if (!std::isfinite(value)) std::abort();
  float stored;
  try {
    stored = tagspin::storeSingle(value);
  } catch (const tagspin::RunError& error) {
    if (error.number() != 6) std::abort();
    return 0;
  }
  if (!std::isfinite(stored)) std::abort();
  // The text the position file would receive is one short number: sign, 7 digits, point and
  // a two-digit exponent at most.
  std::string written = tagspin::trimLeadingBlanks(tagspin::numberText(stored));
  if (written.empty() || written.size() > 13) std::abort();
  return 0;
}
