// Hostile trail text files for the walk: for any bytes, counter and position, the program's
// walk (lines passed in bulk, refills anywhere) and the walk exactly as its steps say agree on
// the selected line, the lines read, the end of the file and the error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_support/reference_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static constexpr float kCounters[] = {1, 1, 1, -40, 2.5f, 16777100, 16777215, 16777216};
  static const std::vector<std::size_t> kChunkings[] = {{}, {1}, {7, 64}, {4096}, {100000, 3}};
  float counter = kCounters[data[0] % std::size(kCounters)];
  std::int16_t raw;
  std::memcpy(&raw, data + 1, sizeof raw);
  // Whole positions, fractions, positions far beyond any file and the single-precision ceiling.
  float position = (data[0] & 0x80) ? raw / 4.0f : static_cast<float>(raw);
  if ((data[0] & 0x70) == 0x70) position = 16777216.0f;
  const std::vector<std::size_t>& chunks = kChunkings[data[3] % std::size(kChunkings)];
  std::string bytes(reinterpret_cast<const char*>(data + 4), size - 4);
  tagspin::testing::WalkOutcome expected =
      tagspin::testing::referenceWalk(bytes, counter, position);
  tagspin::testing::WalkOutcome got = tagspin::testing::fastWalk(bytes, chunks, counter, position);
  if (!(got == expected)) std::abort();
  return 0;
}
