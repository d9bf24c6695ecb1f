// A file with holes, which the host passes over instead of reading their NULs: every line,
// every end test and every line start the reader gives is the one reading the NULs gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "host/files/walk_note_host.h"
#include "io/line_reader.h"
#include "test_support/reference_line_reader.h"

namespace tagspin {
namespace {

using testing::ChunkedInput;
using testing::ReferenceLineReader;

// A stretch of the file: bytes of data, or a hole of so many NULs.
struct Piece {
  std::string data;
  std::uint64_t hole = 0;
};

Piece data(std::string bytes) { return {std::move(bytes), 0}; }
Piece hole(std::uint64_t length) { return {std::string(), length}; }

// A file of data and holes as a host that knows its holes gives it: a read within data stops
// at the hole behind it, skipHole passes over the hole the place lies in, and a read in a
// hole that was not passed over gives its NULs. Huge holes cost no memory.
class HoledInput : public host::InputFile, public host::WalkNoteInput {
 public:
  explicit HoledInput(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}
  host::Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    std::uint64_t start = 0;
    for (const Piece& p : pieces_) {
      const std::uint64_t length = p.hole > 0 ? p.hole : p.data.size();
      if (place_ < start + length) {
        const std::uint64_t within = place_ - start;
        *got = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - within));
        if (p.hole > 0) {
          std::fill_n(buffer, *got, '\0');
        } else {
          std::copy_n(p.data.data() + within, *got, buffer);
        }
        place_ += *got;
        return 0;
      }
      start += length;
    }
    return 0;
  }
  host::Errno skipHole(std::uint64_t* length) override {
    *length = 0;
    std::uint64_t start = 0;
    for (const Piece& p : pieces_) {
      const std::uint64_t size = p.hole > 0 ? p.hole : p.data.size();
      if (place_ < start + size) {
        if (p.hole > 0) {
          *length = start + size - place_;
          place_ = start + size;
          ++skips;
        }
        return 0;
      }
      start += size;
    }
    return 0;
  }
  host::Errno seek(std::uint64_t offset) override {
    place_ = offset;
    return 0;
  }
  int skips = 0;  // holes passed over

 private:
  std::vector<Piece> pieces_;
  std::uint64_t place_ = 0;
};

// The same file with its holes' NULs written out.
std::string bytesOf(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) out += p.hole > 0 ? std::string(p.hole, '\0') : p.data;
  return out;
}

// One line as read: its text, or the error it raised, and where the reader stands after it
// and whether the end test is then true.
struct Step {
  std::string line;
  int error = 0;
  std::uint64_t offset = 0;
  bool atEnd = false;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) {
  *os << ::testing::PrintToString(s.line) << " error " << s.error << " offset " << s.offset
      << (s.atEnd ? " at end" : "");
}

// Reads until the end test is true or a read fails.
std::vector<Step> readAll(LineReader& reader) {
  std::vector<Step> steps;
  while (!reader.atEnd()) {
    Step step;
    try {
      reader.readLine(step.line);
    } catch (const RunError& e) {
      step.error = e.number();
      steps.push_back(step);
      break;
    }
    step.offset = reader.offset();
    step.atEnd = reader.atEnd();
    steps.push_back(step);
  }
  return steps;
}

struct HoleCase {
  const char* name;
  std::vector<Piece> pieces;
  std::vector<Step> steps;
};

void PrintTo(const HoleCase& c, std::ostream* os) { *os << c.name; }

class HoleLayout : public ::testing::TestWithParam<HoleCase> {};

std::vector<HoleCase> holeCases() {
  return {
      {"BetweenTwoLines",
       {data("a\r\n"), hole(1000), data("b\r\n")},
       {{"a", 0, 3, false}, {"b", 0, 1006, true}}},
      // The byte after the CR is a NUL, not an LF: the LF behind the hole begins a line.
      {"RightAfterACr",
       {data("x\r"), hole(100), data("\ny\r\n")},
       {{"x", 0, 2, false}, {"\ny", 0, 106, true}}},
      {"RightAfterACrBeforeText",
       {data("x\r"), hole(100), data("y\r\n")},
       {{"x", 0, 2, false}, {"y", 0, 105, true}}},
      // A file that ends in a hole has one more line, an empty one.
      {"AtTheEnd", {data("z\r\n"), hole(50)}, {{"z", 0, 3, false}, {"", 0, 53, true}}},
      {"AtTheEndAfterALoneCr", {data("z\r"), hole(50)}, {{"z", 0, 2, false}, {"", 0, 52, true}}},
      // The NUL comes between the kept LF and the CR: the CR ends the line.
      {"BetweenAnLfAndACr",
       {data("a\n"), hole(10), data("\rb\r\n")},
       {{"a\n", 0, 13, false}, {"b", 0, 16, true}}},
      {"AllOfTheFile", {hole(4096)}, {{"", 0, 4096, true}}},
      {"AtTheStart", {hole(10), data("q\r\n")}, {{"q", 0, 13, true}}},
      {"InsideALine", {data("ab"), hole(70000), data("cd\r\n")}, {{"abcd", 0, 70006, true}}},
      {"BeforeAnEndOfFileByte",
       {data("a\r"), hole(9),
        data("\x1A"
             "b\r\n")},
       {{"a", 0, 2, false}, {"", 0, 12, true}}},
      {"TwoInALine", {data("a"), hole(5), data("b"), hole(5), data("\r\n")}, {{"ab", 0, 14, true}}},
  };
}

TEST_P(HoleLayout, ReadsAsTheNulsWouldAndPassesEachHoleOver) {
  const HoleCase& c = GetParam();
  auto input = std::make_unique<HoledInput>(c.pieces);
  HoledInput& host = *input;
  LineReader reader(std::move(input));
  EXPECT_EQ(readAll(reader), c.steps);
  EXPECT_EQ(host.skips, static_cast<int>(std::count_if(c.pieces.begin(), c.pieces.end(),
                                                       [](const Piece& p) { return p.hole > 0; })));
  // The same bytes read with their NULs, in pieces of every size from one byte on.
  for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    LineReader plain(std::make_unique<ChunkedInput>(
        bytesOf(c.pieces), chunk == 0 ? std::vector<std::size_t>{} : std::vector{chunk}));
    EXPECT_EQ(readAll(plain), c.steps) << "chunks of " << chunk;
  }
}

TEST_P(HoleLayout, PassingOverTheLinesKeepsTheLastNonEmptyOneAndItsPlace) {
  const HoleCase& c = GetParam();
  LineReader reader(std::make_unique<HoledInput>(c.pieces));
  std::uint64_t lineStart = 0;
  std::uint64_t lastStart = 0;
  std::string last;
  for (const Step& step : c.steps) {
    ASSERT_FALSE(reader.atEnd());
    EXPECT_EQ(reader.passLine(), !step.line.empty());
    if (!step.line.empty()) {
      last = step.line;
      lastStart = lineStart;
    }
    EXPECT_EQ(reader.offset(), step.offset);
    lineStart = step.offset;
  }
  EXPECT_TRUE(reader.atEnd());
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(reader.passedLinePlace(&offset, &length), !last.empty());
  if (!last.empty()) {
    EXPECT_EQ(offset, lastStart);
    EXPECT_EQ(length, last.size());
  }
  std::string taken;
  reader.takePassedLine(taken);
  EXPECT_EQ(taken, last);
}

INSTANTIATE_TEST_SUITE_P(Holes, HoleLayout, ::testing::ValuesIn(holeCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// A hole counts for all of its NULs toward the bound on NULs in a row, with the NULs of the
// data beside it.
TEST(LineReaderHoles, CountTowardTheBoundOnNulsInARow) {
  constexpr std::uint64_t k64MiB = 67108864;
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<std::string> lines;  // read before the end, or before the failure
    int error;                       // what the read after them raises
  };
  const std::vector<Case> cases = {
      {"JustBelowTheBound", {hole(k64MiB - 1), data("a\r\n")}, {"a"}, 62},
      {"AtTheBound", {hole(k64MiB), data("a\r\n")}, {}, 5},
      {"AtTheBoundWithANulBefore",
       {data(std::string(1, '\0')), hole(k64MiB - 1), data("a\r\n")},
       {},
       5},
      {"AtTheBoundWithANulAfter", {hole(k64MiB - 1), data(std::string(1, '\0'))}, {}, 5},
      {"AtTheBoundAtTheEnd", {data("x\r\n"), hole(k64MiB)}, {"x"}, 5},
      {"BrokenByAByte", {hole(k64MiB - 1), data("b"), hole(k64MiB - 1), data("\r\n")}, {"b"}, 62},
      {"InTwoLines", {hole(k64MiB - 1), data("\r"), hole(k64MiB - 1)}, {"", ""}, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader(std::make_unique<HoledInput>(c.pieces));
    std::string line;
    for (const std::string& expected : c.lines) {
      ASSERT_NO_THROW(reader.readLine(line));
      EXPECT_EQ(line, expected);
    }
    int error = 0;
    try {
      reader.readLine(line);
    } catch (const RunError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error);
  }
}

// Random files of line bytes with holes among them read as the plain reader reads the same
// bytes with the NULs written out.
TEST(LineReaderHoles, AgreeWithThePlainReaderOnRandomFiles) {
  std::mt19937 random(26);
  const char alphabet[] = {'a', '\r', '\n', '\0', '\x1A'};
  for (int round = 0; round < 2000; ++round) {
    std::vector<Piece> pieces;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      if (random() % 3 == 0) {
        pieces.push_back(hole(1 + random() % 5000));
      } else {
        std::string bytes;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int j = 0; j < length; ++j) bytes += alphabet[random() % (round % 5 == 0 ? 5 : 4)];
        pieces.push_back(data(bytes));
      }
    }
    SCOPED_TRACE(::testing::PrintToString(bytesOf(pieces)));
    LineReader reader(std::make_unique<HoledInput>(pieces));
    ReferenceLineReader plain(bytesOf(pieces));
    for (int line = 0; line < 100; ++line) {
      const bool end = plain.atEnd();
      ASSERT_EQ(reader.atEnd(), end);
      if (end) break;
      std::string expected, got;
      plain.readLine(expected);
      reader.readLine(got);
      ASSERT_EQ(got, expected);
    }
  }
}

}  // namespace
}  // namespace tagspin
