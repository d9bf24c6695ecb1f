#include "io/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "test_support/files.h"
#include "test_support/reference_line_reader.h"

namespace tagspin {
namespace {

using testing::ChunkedInput;
using testing::ReferenceLineReader;

LineReader readerOver(const std::string& bytes, const std::vector<std::size_t>& chunks) {
  return LineReader(std::make_unique<ChunkedInput>(bytes, chunks));
}

// What one read gives: the line, or the error number it raised.
struct Read {
  std::string line;
  int error = 0;
  bool operator==(const Read&) const = default;
};

template <typename Reader>
Read readOne(Reader& reader) {
  Read read;
  try {
    reader.readLine(read.line);
  } catch (const RunError& e) {
    read.error = e.number();
    read.line.clear();
  }
  return read;
}

// What passing over one line gives: whether the line was non-empty, or the error number it
// raised.
struct Pass {
  bool nonEmpty = false;
  int error = 0;
};

Pass passOne(LineReader& reader) {
  Pass pass;
  try {
    pass.nonEmpty = reader.passLine();
  } catch (const RunError& e) {
    pass.error = e.number();
  }
  return pass;
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out.size() > 120 ? out.substr(0, 120) + "...(" + std::to_string(bytes.size()) + ")" : out;
}

const std::vector<std::vector<std::size_t>> kChunkings = {
    {}, {1}, {2}, {3}, {7}, {1, 2, 3, 7, 5}, {4096}, {65535, 1, 2},
};

struct Line {
  std::string text;
  bool atEndAfter;  // the end test directly after this line was read
};

struct LayoutCase {
  const char* name;
  std::string bytes;
  std::vector<Line> lines;
  int finalError = 62;  // what the read after the last line raises
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

std::string s(const char* text, std::size_t n) { return std::string(text, n); }

std::vector<LayoutCase> layoutCases() {
  const std::string x300(300, 'x');
  const std::string x32766(32766, 'x');
  const std::string x32767(32767, 'x');
  return {
      {"CrLfLines", "a\r\nb\r\n", {{"a", false}, {"b", true}}},
      {"LastLineWithoutEnd", "a\r\nb", {{"a", false}, {"b", true}}},
      {"LoneCrEndsLines", "a\rb\r", {{"a", false}, {"b", true}}},
      {"TwoLoneCrs", "\r\r", {{"", false}, {"", true}}},
      {"CrLfCrLf", "\r\n\r\n", {{"", false}, {"", true}}},
      {"LfOnlyLinesAreOneLine", "a\nb\n", {{"a\nb\n", true}}},
      {"CrAfterKeptLfIsKept", "a\n\rb\r\n", {{"a\n\rb", true}}},
      {"SecondCrAfterKeptLfEnds", "a\n\r\rb", {{"a\n\r", false}, {"b", true}}},
      {"LfAtFileStartIsKept", "\n\rx\r", {{"\n\rx", true}}},
      {"LfThenNulThenCrEnds", s("a\n\0\rb\r", 6), {{"a\n", false}, {"b", true}}},
      {"KeptLfAfterKeptCr", "a\n\r\n\rb\r\n", {{"a\n\r\n\rb", true}}},
      {"NulIsDropped", s("a\0b\r\n", 5), {{"ab", true}}},
      {"EndOfFileByteAfterCrLf",
       "a\r\n\x1A"
       "c\r\n",
       {{"a", true}}},
      {"EndOfFileByteInLine",
       "a\x1A"
       "b",
       {{"a", true}}},
      {"EndOfFileByteAfterLoneCr",
       "a\r\x1A"
       "b",
       {{"a", true}}},
      {"EndOfFileByteAfterKeptLf", "a\n\x1A", {{"a\n", true}}},
      {"EmptyFile", "", {}},
      {"EndOfFileByteFirst",
       "\x1A"
       "abc\r\n",
       {}},
      {"CrLfAlone", "\r\n", {{"", true}}},
      {"ThreeHundredBytes", x300 + "\r\n" + "y", {{x300, false}, {"y", true}}},
      {"LongestLine", x32766 + "\r\n", {{x32766, true}}},
      {"LongestLineWithoutEnd", x32766, {{x32766, true}}},
      {"LongestLineNulsDoNotCount", "\0" + x32766 + std::string(5, '\0') + "\r", {{x32766, true}}},
      {"LineTooLong", x32767 + "\r\n", {}, 5},
      {"LineTooLongWithoutEnd", "a\r\n" + x32767, {{"a", false}}, 5},
      {"KeptLfCountsForLength", x32766 + "\n\r\n", {}, 5},
      // After a first line the buffer is filled, so passing over the long one takes the quick
      // way, which must keep the same limit.
      {"LongestLineAfterAShortOne",
       "a\r\n" + x32766 + "\r\nb",
       {{"a", false}, {x32766, false}, {"b", true}}},
      {"LineTooLongAfterAShortOne", "a\r\n" + x32767 + "\r\nb", {{"a", false}}, 5},
      {"LfOnlyRemainder", "a\r\n\n", {{"a", false}, {"\n", true}}},
      {"NulOnlyRemainder", s("a\r\n\0", 4), {{"a", false}, {"", true}}},
      {"NulsOnlyLine", s("\0\0\r\nb", 5), {{"", false}, {"b", true}}},
  };
}

class LineLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LineLayout, ReadsEveryLineAndTheEndTestAfterEach) {
  const LayoutCase& c = GetParam();
  for (const auto& chunks : kChunkings) {
    SCOPED_TRACE("chunks of " + (chunks.empty() ? std::string("any size")
                                                : std::to_string(chunks.front()) + "..."));
    LineReader reader = readerOver(c.bytes, chunks);
    EXPECT_EQ(reader.atEnd(), c.lines.empty() && c.finalError == 62);
    std::string line = "left over from before";
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      reader.readLine(line);
      EXPECT_EQ(line, c.lines[i].text) << printable(line);
      EXPECT_EQ(reader.atEnd(), c.lines[i].atEndAfter);
      EXPECT_EQ(reader.atEnd(), c.lines[i].atEndAfter) << "the end test read something away";
    }
    EXPECT_EQ(readOne(reader).error, c.finalError);
    if (c.finalError == 62) {
      EXPECT_TRUE(reader.atEnd());
      EXPECT_EQ(readOne(reader).error, 62) << "reading once more after the end";
    }
  }
}

// Passing over the lines, as the walk does, meets the same lines, failures and end tests as
// reading them, and the latest non-empty line passed over is the one handed out.
TEST_P(LineLayout, PassingOverEveryLineMeetsWhatReadingMeets) {
  const LayoutCase& c = GetParam();
  for (const auto& chunks : kChunkings) {
    SCOPED_TRACE("chunks of " + (chunks.empty() ? std::string("any size")
                                                : std::to_string(chunks.front()) + "..."));
    LineReader reader = readerOver(c.bytes, chunks);
    std::string latest = "none passed";
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      EXPECT_EQ(reader.passLine(), !c.lines[i].text.empty());
      if (!c.lines[i].text.empty()) latest = c.lines[i].text;
      EXPECT_EQ(reader.atEnd(), c.lines[i].atEndAfter);
    }
    EXPECT_EQ(passOne(reader).error, c.finalError);
    std::string taken = "none passed";
    reader.takePassedLine(taken);
    EXPECT_EQ(taken, latest) << printable(taken);
  }
}

INSTANTIATE_TEST_SUITE_P(TextLayouts, LineLayout, ::testing::ValuesIn(layoutCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// NULs are dropped, but not without end: 64 MiB of them in a row within one line fail as a line
// too long does, whether the line is read or passed over; fewer, a run broken by a kept byte,
// or runs in separate lines pass.
struct NulRunCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // read before the end, or before the failure
  int error;                       // what the read after them raises
};

TEST(LineReader, AFewMebibytesOfNulsInARowFailTheLine) {
  constexpr std::size_t k64MiB = 67108864;
  constexpr std::size_t k32MiB = 33554432;
  const std::string justBelow(k64MiB - 1, '\0');
  const std::string half(k32MiB, '\0');
  const std::vector<NulRunCase> cases = {
      {"JustBelowTheBound", justBelow + "a\r\n", {"a"}, 62},
      {"AtTheBound", std::string(k64MiB, '\0') + "a\r\n", {}, 5},
      {"AtTheBoundAfterALine", "x\r\n" + std::string(k64MiB, '\0'), {"x"}, 5},
      {"RunBrokenByAByte", half + "b" + half + "\r\n", {"b"}, 62},
      {"RunBrokenByAKeptLf", half + "\n" + half + "\r\n", {"\n"}, 62},
      {"RunsInTwoLines", justBelow + "\r\n" + justBelow + "\r\n", {"", ""}, 62},
  };
  for (const NulRunCase& c : cases) {
    for (const std::vector<std::size_t>& chunks :
         std::vector<std::vector<std::size_t>>{{}, {65535, 1, 2}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " +
                   (chunks.empty() ? std::string("any size") : std::to_string(chunks.front())));
      LineReader reader = readerOver(c.bytes, chunks);
      for (const std::string& expected : c.lines) {
        Read read = readOne(reader);
        EXPECT_EQ(read, (Read{expected, 0})) << printable(read.line);
      }
      EXPECT_EQ(readOne(reader).error, c.error);
      LineReader passing = readerOver(c.bytes, chunks);
      for (const std::string& expected : c.lines) {
        EXPECT_EQ(passing.passLine(), !expected.empty());
      }
      EXPECT_EQ(passOne(passing).error, c.error);
    }
  }
}

// A CR LF pair split across the reader's own refill, in a file far larger
// than any buffer, read in the largest pieces the host gives.
TEST(LineReader, CrLfSplitAcrossLargeRefills) {
  for (std::size_t split : {std::size_t{64} * 1024, std::size_t{128} * 1024,
                            std::size_t{256} * 1024, std::size_t{1024} * 1024}) {
    for (std::size_t shift : {0, 1, 2}) {
      SCOPED_TRACE("split " + std::to_string(split) + " shift " + std::to_string(shift));
      std::string bytes;
      std::vector<std::string> lines;
      const std::size_t crAt = split - shift - 1;
      while (bytes.size() + 100 < crAt) {
        lines.push_back(std::string(98, static_cast<char>('a' + lines.size() % 26)));
        bytes += lines.back() + "\r\n";
      }
      lines.push_back(std::string(crAt - bytes.size(), 'p'));
      bytes += lines.back() + "\r\nq\r\n";
      lines.push_back("q");
      LineReader reader = readerOver(bytes, {});
      std::string line;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_FALSE(reader.atEnd()) << "before line " << i + 1;
        reader.readLine(line);
        ASSERT_EQ(line, lines[i]) << "line " << i + 1;
      }
      EXPECT_TRUE(reader.atEnd());
    }
  }
}

// The bulk pass over plain lines stops exactly where it says: for every count up to well past
// the first 4096-byte chunk of 6-byte lines (10 line ends in the first 64 bytes, 683 in the
// chunk after them), it passes that many lines, the latest of them is the one handed out, and
// the next read gives the line after it. A count that meets the end of a 64-byte block or of
// a chunk exactly is where an off-by-one would pass one line too many.
TEST(LineReader, PassingPlainLinesInBulkStopsExactlyAtTheCount) {
  std::string bytes;
  auto line = [](std::uint64_t number) {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(number % 10000));
    return std::string(text);
  };
  for (std::uint64_t number = 1; number <= 2000; ++number) bytes += line(number) + "\r\n";
  for (std::uint64_t most = 1; most <= 1400; ++most) {
    SCOPED_TRACE("count " + std::to_string(most));
    LineReader reader = readerOver(bytes, {});
    ASSERT_FALSE(reader.atEnd());
    const std::uint64_t passed = reader.passPlainLines(most);
    ASSERT_EQ(passed, most);
    std::string taken;
    reader.takePassedLine(taken);
    ASSERT_EQ(taken, line(passed));
    std::string next;
    reader.readLine(next);
    ASSERT_EQ(next, line(passed + 1));
  }
}

// A restart after the whole file was read: the end of the data met before is forgotten, and
// the lines come again from the line start named, the end test false before each of them.
TEST(LineReaderRestart, AfterTheEndReadsOnFromTheLineStartNamed) {
  struct Case {
    std::uint64_t offset;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {"one", "two"}}, {5, {"two"}}, {10, {}},  // just after the last line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("restart at " + std::to_string(c.offset));
    LineReader reader = readerOver("one\r\ntwo\r\n", {});
    std::string line;
    while (!reader.atEnd()) reader.readLine(line);
    ASSERT_TRUE(reader.restartAt(c.offset));
    for (const std::string& expected : c.lines) {
      ASSERT_FALSE(reader.atEnd());
      reader.readLine(line);
      EXPECT_EQ(line, expected);
    }
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(readOne(reader).error, kInputPastEnd);
  }
}

// A restart at the start of a file whose first lines were passed over in the buffer: the line
// ends already found there are forgotten with the buffer, so each pass ends exactly one line
// further on (14 bytes: "LINE 0000001" and CR LF).
TEST(LineReaderRestart, AtTheStartForgetsTheLineEndsFoundBefore) {
  LineReader reader = readerOver(testing::numberedTrailText(1000), {});
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(reader.passLine());
  ASSERT_TRUE(reader.restartAt(0));
  for (std::uint64_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(reader.passLine());
    EXPECT_EQ(reader.offset(), 14 * n);
  }
  std::string taken;
  reader.takePassedLine(taken);
  EXPECT_EQ(taken, "LINE 0000003");
}

// A restart the host cannot carry out leaves nothing to read, rather than the bytes from
// wherever the file happened to stand.
TEST(LineReaderRestart, ThatTheHostRefusesLeavesNothingToRead) {
  auto input = std::make_unique<ChunkedInput>("one\r\ntwo\r\n", std::vector<std::size_t>{5});
  ChunkedInput& host = *input;
  LineReader reader(std::move(input));
  std::string line;
  reader.readLine(line);
  ASSERT_EQ(line, "one");
  host.refuseSeeks();
  EXPECT_FALSE(reader.restartAt(0));
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(readOne(reader).error, kInputPastEnd);
}

// Random byte streams that mix line ends, kept LFs, NULs, end-of-file bytes
// and lines near and above the longest length.
std::string randomStream(std::mt19937& random) {
  static const char kBytes[] = {'a', 'b', ' ', '\r', '\r', '\n', '\n', '\0', '\t', '\x1A'};
  std::uniform_int_distribution<int> kind(0, 99);
  std::string out;
  std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, 60)(random);
  bool endByte = kind(random) < 30;
  for (std::size_t i = 0; i < pieces; ++i) {
    int k = kind(random);
    if (k < 3) {
      std::size_t length = std::uniform_int_distribution<std::size_t>(32700, 32800)(random);
      out.append(length, 'L');
    } else if (k < 10) {
      out.append(std::uniform_int_distribution<std::size_t>(20, 400)(random), 'm');
    } else if (k < 25) {
      out += "\r\n";
    } else {
      char c = kBytes[std::uniform_int_distribution<std::size_t>(0, sizeof kBytes - 1)(random)];
      if (c == '\x1A' && !endByte) c = 'z';
      out += c;
    }
  }
  return out;
}

std::vector<std::size_t> randomChunks(std::mt19937& random) {
  switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0:
      return {};
    case 1:
      return {std::uniform_int_distribution<std::size_t>(1, 9)(random)};
    default: {
      std::vector<std::size_t> chunks(std::uniform_int_distribution<std::size_t>(1, 8)(random));
      for (auto& c : chunks) c = std::uniform_int_distribution<std::size_t>(1, 40)(random);
      return chunks;
    }
  }
}

// Runs check on 4000 random streams drawn from seed, each given to a plain reader and to a
// fast one that gets the bytes in random pieces; stops at the first fatal failure.
template <typename Check>
void onRandomStreams(std::uint32_t seed, Check check) {
  std::mt19937 random(seed);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes = randomStream(random);
    std::vector<std::size_t> chunks = randomChunks(random);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + printable(bytes));
    ReferenceLineReader reference(bytes);
    LineReader fast = readerOver(bytes, chunks);
    check(reference, fast, random);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The fast reader against the plain one: every line, every error and the end
// test before each read agree, in whatever pieces the host hands out the bytes.
TEST(LineReader, AgreesWithPlainReaderOnRandomStreams) {
  onRandomStreams(20240607, [](ReferenceLineReader& reference, LineReader& fast, std::mt19937&) {
    for (int n = 0;; ++n) {
      bool expectedEnd = reference.atEnd();
      ASSERT_EQ(fast.atEnd(), expectedEnd) << "before read " << n;
      Read expected = readOne(reference);
      Read got = readOne(fast);
      ASSERT_EQ(got.error, expected.error) << "read " << n;
      ASSERT_EQ(got.line, expected.line) << "read " << n << ": " << printable(got.line);
      if (expected.error != 0) break;
    }
  });
}

// Passing over lines (the walk) against reading them: the same emptiness, the
// same failures, the same end tests, and the latest non-empty line passed over
// is the one handed out, whatever mix of passing, reading and taking happens.
TEST(LineReader, PassingOverLinesAgreesWithPlainReader) {
  onRandomStreams(7031, [](ReferenceLineReader& reference, LineReader& fast, std::mt19937& random) {
    std::optional<std::string> latestPassed;
    for (int n = 0;; ++n) {
      ASSERT_EQ(fast.atEnd(), reference.atEnd()) << "before read " << n;
      int action = std::uniform_int_distribution<int>(0, 9)(random);
      Read expected = readOne(reference);
      if (action == 0) {
        Read got = readOne(fast);
        ASSERT_EQ(got, expected) << "read " << n;
      } else {
        const Pass got = passOne(fast);
        if (got.error == 0) {
          ASSERT_EQ(got.nonEmpty, !expected.line.empty()) << "pass " << n;
        }
        ASSERT_EQ(got.error, expected.error) << "pass " << n;
        if (expected.error == 0 && !expected.line.empty()) latestPassed = expected.line;
      }
      if (action == 1 || expected.error != 0) {
        std::string taken = "untouched";
        fast.takePassedLine(taken);
        ASSERT_EQ(taken, latestPassed.value_or("untouched")) << "taken after " << n;
        latestPassed.reset();
      }
      if (expected.error != 0) break;
    }
  });
}

}  // namespace
}  // namespace tagspin
