// Writes a trail text file of CR LF lines of varied length to standard output:
//   make_trail LINES SEED [MIN MAX]
// Line lengths are uniform in [MIN, MAX] (default 10 to 94, 52 on average, so
// ten million lines make about 540 MB); the same seed gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every host.
std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: make_trail LINES SEED [MIN MAX]\n");
    return 2;
  }
  const unsigned long long lines = std::strtoull(argv[1], nullptr, 10);
  std::uint64_t state = std::strtoull(argv[2], nullptr, 10);
  const unsigned long minLength = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 10;
  const unsigned long maxLength = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 94;
  if (maxLength < minLength) return 2;
  // Words of lower-case letters and a few capitals and digits, one blank apart.
  static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxzETAOIN0123456789";
  std::vector<char> out;
  out.reserve(1 << 20);
  for (unsigned long long i = 0; i < lines; ++i) {
    std::uint64_t r = next(state);
    unsigned long length = minLength + static_cast<unsigned long>(r % (maxLength - minLength + 1));
    unsigned long word = 0;
    for (unsigned long j = 0; j < length; ++j) {
      if ((j & 7) == 0) r = next(state);
      unsigned byte = static_cast<unsigned>(r >> ((j & 7) * 8)) & 0xFF;
      bool blank = word >= 2 && j + 1 < length && byte % 7 == 0;
      out.push_back(blank ? ' ' : kLetters[byte % (sizeof kLetters - 1)]);
      word = blank ? 0 : word + 1;
    }
    out.push_back('\r');
    out.push_back('\n');
    if (out.size() >= (1 << 20) - 256) {
      if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
      out.clear();
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
