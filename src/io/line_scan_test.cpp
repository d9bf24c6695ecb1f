#include "io/line_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tagspin {
namespace {

// The vector scans this processor runs, each to be held against the scan one byte at a time.
std::vector<ScanWidth> vectorScans() {
  std::vector<ScanWidth> widths = {ScanWidth::kNarrow};
  if (widestScan() == ScanWidth::kWide) widths.push_back(ScanWidth::kWide);
  return widths;
}

// Lines of ordinary bytes and, now and then, a CR, an LF, a NUL or a 0x1A among them; their
// lengths lie around the 64-byte blocks and the 4,096-byte chunks the vector scans take, and
// some come near the longest line a count may pass. oddEvery: one byte in so many, about, is
// a NUL, a 0x1A or a lone LF; 0 for none.
std::string randomText(std::mt19937& random, std::size_t size, unsigned oddEvery) {
  static const std::size_t kLengths[] = {0,    1,    2,    62,    63,    64,    65,    127,  128,
                                         4095, 4096, 4097, 31999, 32000, 32063, 32064, 32128};
  std::string text;
  while (text.size() < size) {
    std::size_t length =
        random() % 4 == 0 ? kLengths[random() % std::size(kLengths)] : random() % 80;
    if (length > 4097 && random() % 8 != 0) length = random() % 200;
    for (std::size_t i = 0; i < length && text.size() < size; ++i) {
      char c = static_cast<char>(' ' + random() % 95);
      if (oddEvery != 0 && random() % oddEvery == 0) c = "\n\0\x1A\r"[random() % 4];
      text += c;
    }
    const unsigned end = random() % 8;
    text += end < 5 ? "\r\n" : end < 7 ? "\r" : "\n\r";
  }
  text.resize(size);
  return text;
}

TEST(LineScanTest, VectorScansFindTheStopsTheByteLoopFinds) {
  std::mt19937 random(1725);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(random, 1 + random() % 9000, 1 + random() % 40);
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::uint32_t from = random() % size;
    const std::uint32_t to = from + random() % (size - from + 1);
    std::vector<std::uint32_t> expected(to - from + 8);
    expected.resize(scanStops(ScanWidth::kBytes, text.data(), from, to, expected.data()) -
                    expected.data());
    for (ScanWidth width : vectorScans()) {
      std::vector<std::uint32_t> found(to - from + 8);
      found.resize(scanStops(width, text.data(), from, to, found.data()) - found.data());
      ASSERT_EQ(found, expected) << "round " << round << ", width " << static_cast<int>(width)
                                 << ", from " << from << " to " << to;
    }
  }
}

TEST(LineScanTest, VectorScansCountThePlainLinesTheByteLoopCounts) {
  std::mt19937 random(4096);
  const std::uint64_t kMosts[] = {1, 2, 3, 63, 64, 65, 1000, UINT64_MAX};
  for (int round = 0; round < 3000; ++round) {
    const unsigned oddEvery = random() % 3 == 0 ? 0 : 200 + random() % 20000;
    const std::string text = randomText(random, 1 + random() % 70000, oddEvery);
    // A line start, mostly; now and then any byte.
    std::uint32_t start = random() % text.size();
    if (random() % 4 != 0) {
      while (start > 0 && text[start - 1] != '\r' && text[start - 1] != '\n') --start;
    }
    auto size = static_cast<std::uint32_t>(text.size());
    if (size - start < 66) continue;
    // Often an end just past whole blocks from the start, so that the last bytes looked at
    // are the ones before the end.
    if (random() % 2 == 0) size = start + (size - start) / 64 * 64 + random() % 3;
    if (size > text.size()) size -= 64;
    const std::uint64_t most =
        random() % 2 == 0 ? kMosts[random() % std::size(kMosts)] : 1 + random() % 3000;
    const PlainLines expected = countPlainLines(ScanWidth::kBytes, text.data(), start, size, most);
    for (ScanWidth width : vectorScans()) {
      const PlainLines found = countPlainLines(width, text.data(), start, size, most);
      ASSERT_EQ(found.count, expected.count)
          << "round " << round << ", width " << static_cast<int>(width) << ", start " << start;
      if (expected.count > 0) {
        ASSERT_EQ(found.lastCr, expected.lastCr) << "round " << round;
      }
    }
  }
}

TEST(LineScanTest, VectorScansFindTheLineByteTheByteLoopFinds) {
  std::mt19937 random(26);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(random, 1 + random() % 3000, 1 + random() % 400);
    const char* p = text.data() + random() % text.size();
    const char* end = p + random() % (text.data() + text.size() - p + 1);
    EXPECT_EQ(findLineByte(ScanWidth::kNarrow, p, end), findLineByte(ScanWidth::kBytes, p, end))
        << "round " << round;
  }
}

// The count's edges, by hand, for every scan: a CR three bytes before the end is the last
// one counted, and only whole 64-byte blocks are looked at.
TEST(LineScanTest, CountsOnlyCrsWithTheLineEndAtHandInWholeBlocks) {
  std::vector<ScanWidth> widths = vectorScans();
  widths.push_back(ScanWidth::kBytes);
  for (ScanWidth width : widths) {
    std::string text(64, 'a');
    text[10] = '\r';
    text[61] = '\r';  // end - 3: counted
    EXPECT_EQ(countPlainLines(width, text.data(), 0, 64, UINT64_MAX).count, 2u);
    text[61] = 'a';
    text[62] = '\r';  // end - 2: not counted
    EXPECT_EQ(countPlainLines(width, text.data(), 0, 64, UINT64_MAX).count, 1u);
    text += "\r\r\r";  // no whole block beyond the first
    EXPECT_EQ(countPlainLines(width, text.data(), 0, 67, UINT64_MAX).count, 2u);
    EXPECT_EQ(countPlainLines(width, text.data(), 0, 63, UINT64_MAX).count, 0u);
  }
}

}  // namespace
}  // namespace tagspin
