/*
 * Builds the text piece by piece from the caller's generator, so the order of draws decides the
 * bytes. One oddness drawn per text sets how often a piece strays from a plain line.
 */
#include "test_support/random_trail.h"

#include <cstddef>

namespace tagspin::testing {

std::string randomTrail(std::mt19937& random, int mostLines) {
  using namespace std::string_literals;
  std::uniform_int_distribution<int> percent(0, 99);
  std::string out;
  const int lines = std::uniform_int_distribution<int>(0, mostLines)(random);
  const int oddness = percent(random);  // how often something other than a plain line comes
  for (int i = 0; i < lines; ++i) {
    // oddness / 3 lies in 0 to 32: an oddness of 90 makes about 30 pieces in 100 odd, one below 3
    // makes none.
    if (percent(random) >= oddness / 3) {
      out.append(std::uniform_int_distribution<std::size_t>(0, 150)(random), 'a' + i % 26);
      out += percent(random) < 90 ? "\r\n" : "\r";
      continue;
    }
    switch (percent(random) % 10) {
      case 0:
        out += "\r\n";
        break;
      case 1:
        out += '\r';
        break;
      case 2:
        out += '\n';
        break;
      case 3:
        // The s suffix keeps all five bytes; a plain literal would stop at the NUL.
        out += "n\0l\r\n"s;
        break;
      case 4:
        if (percent(random) < 15) out += '\x1A';
        break;
      case 5:
        if (percent(random) < 15) {
          // No line end is added, so whatever comes next joins this line.
          out.append(std::uniform_int_distribution<std::size_t>(32700, 32800)(random), 'L');
        }
        break;
      case 6:
        out += "x\n\ry\r";
        break;
      case 7:
        out += "\r\r\n";
        break;
      case 8:
        out += "l\nf\r\n";
        break;
      default:
        out.append(std::uniform_int_distribution<std::size_t>(200, 3000)(random), 'm');
    }
  }
  if (percent(random) < 20 && !out.empty()) out.pop_back();  // a last line without its end
  return out;
}

}  // namespace tagspin::testing
