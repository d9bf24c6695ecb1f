// Real files with holes, made in the test's directory and read through the host: the lines,
// the end test and the line starts are those of the same bytes written out, and a file of
// gigabytes of holes is read for its data only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "io/line_reader.h"
#include "test_support/files.h"

namespace tagspin {
namespace {

using testing::SparsePiece;
using testing::TempDir;
using testing::writeSparseFile;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

class SparseTextFile : public ::testing::Test {
 protected:
  // The file read through the host, or nothing (the test skipped) where it has no holes.
  std::unique_ptr<LineReader> readerOver(std::uint64_t size,
                                         const std::vector<SparsePiece>& pieces) {
    if (!writeSparseFile("HOLES.TXT", size, pieces, &why)) return nullptr;
    std::unique_ptr<host::InputFile> in;
    EXPECT_EQ(host.openInput("HOLES.TXT", &in), 0);
    if (!in) return nullptr;
    return std::make_unique<LineReader>(std::move(in));
  }

  TempDir dir;
  host::PosixFileSystem host;
  std::string why;  // what keeps the file from having holes
};

// A line end every 32 MiB of 8 GiB: 256 lines of data and the empty one the last hole makes.
TEST_F(SparseTextFile, EightGibibytesWithALineEvery32MibReadLineByLine) {
  std::vector<SparsePiece> pieces;
  for (int k = 0; k < 256; ++k) {
    pieces.push_back(
        {static_cast<std::uint64_t>(k) * 32 * kMiB, "LINE " + std::to_string(k) + "\r\n"});
  }
  std::unique_ptr<LineReader> reader = readerOver(8 * kGiB, pieces);
  if (!reader) GTEST_SKIP() << why;
  std::string line;
  reader->readLine(line);
  EXPECT_EQ(line, "LINE 0");
  EXPECT_EQ(reader->offset(), 8u);
  for (int k = 1; k < 200; ++k) reader->readLine(line);
  EXPECT_EQ(line, "LINE 199");
  EXPECT_EQ(reader->offset(), 6677331978u);  // 199 * 32 MiB + 10
  for (int k = 200; k < 256; ++k) reader->readLine(line);
  EXPECT_EQ(line, "LINE 255");
  EXPECT_EQ(reader->offset(), 8556380170u);  // 255 * 32 MiB + 10
  EXPECT_FALSE(reader->atEnd());
  reader->readLine(line);
  EXPECT_EQ(line, "");
  EXPECT_EQ(reader->offset(), 8589934592u);
  EXPECT_TRUE(reader->atEnd());
  // Taken up again at a line start behind the holes, the file reads on from there.
  ASSERT_TRUE(reader->restartAt(6677331978u));
  reader->readLine(line);
  EXPECT_EQ(line, "LINE 200");
  EXPECT_EQ(reader->offset(), 6710886410u);
  // A line start in the middle of a hole is none.
  EXPECT_FALSE(reader->restartAt(4 * kGiB + 100));
}

struct EdgeCase {
  const char* name;
  std::uint64_t size;
  std::vector<SparsePiece> pieces;
  std::vector<std::string> lines;      // every line, until the end test is true
  std::vector<std::uint64_t> offsets;  // where the reader stands after each
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class SparseEdge : public SparseTextFile, public ::testing::WithParamInterface<EdgeCase> {};

// Holes at the edges of the line rules, each a whole MiB on the disk's blocks.
TEST_P(SparseEdge, ReadsAsItsBytesWrittenOutRead) {
  const EdgeCase& c = GetParam();
  std::unique_ptr<LineReader> reader = readerOver(c.size, c.pieces);
  if (!reader) GTEST_SKIP() << why;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> offsets;
  while (!reader->atEnd() && lines.size() < 10) {
    std::string line;
    reader->readLine(line);
    lines.push_back(line);
    offsets.push_back(reader->offset());
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(offsets, c.offsets);
}

INSTANTIATE_TEST_SUITE_P(
    Holes, SparseEdge,
    ::testing::Values(
        // CR, then a hole, then LF: no CR LF; the LF begins the next line.
        EdgeCase{"AHoleRightAfterACr",
                 2 * kMiB + 4,
                 {{kMiB - 2, "x\r"}, {2 * kMiB, "\ny\r\n"}},
                 {"x", "\ny"},
                 {kMiB, 2 * kMiB + 4}},
        // The file ends in a hole: one more line, an empty one.
        EdgeCase{"AFileEndingInAHole", 3 * kMiB, {{0, "z\r\n"}}, {"z", ""}, {3, 3 * kMiB}},
        EdgeCase{"AFileEndingInAHoleAfterALoneCr",
                 3 * kMiB,
                 {{kMiB - 2, "z\r"}},
                 {"z", ""},
                 {kMiB, 3 * kMiB}},
        // LF, a hole, CR: the NULs between them make the CR a line end, not a kept byte.
        EdgeCase{"AHoleBetweenAnLfAndACr",
                 2 * kMiB + 4,
                 {{kMiB - 2, "a\n"}, {2 * kMiB, "\rb\r\n"}},
                 {"a\n", "b"},
                 {2 * kMiB + 1, 2 * kMiB + 4}},
        // The same bytes without the NULs between them: the CR is kept.
        EdgeCase{
            "AnLfAndACrWithoutAHole", 2 * kMiB, {{0, "a\n\rb\r\n"}}, {"a\n\rb", ""}, {6, 2 * kMiB}},
        EdgeCase{"OnlyAHole", kMiB, {}, {""}, {kMiB}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
