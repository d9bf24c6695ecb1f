/*
 * Runs the walk on real files in a fresh directory and compares the selected line, the line
 * counter and the line position with values worked out by hand, then does the same for the bytes
 * of the say file. Most tests share one fixture: they write a trail file, set the counter and
 * position in its run state, call the function and read the state back. Its file table works
 * through a file system that can be told to fail, so error numbers and files left open can be
 * checked too. A last group sets the bulk walk against a step-by-step one on random bytes.
 */
#include "rotation/line_selection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "host/files/posix_file_system.h"
#include "io/line_reader.h"
#include "test_support/case_name.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"
#include "test_support/random_trail.h"
#include "test_support/reference_line_reader.h"
#include "test_support/reference_walk.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::errorOf;
using testing::exists;
using testing::fastWalk;
using testing::randomTrail;
using testing::readFile;
using testing::referenceWalk;
using testing::TempDir;
using testing::WalkOutcome;
using testing::writeFile;

// The last line gets its CR LF as well, so no lines give an empty file, while one empty line gives
// a file of two bytes.
std::string crLfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A run on real files in a fresh directory, with the default names and the
// line counter as the run sequence leaves it before the position is read.
class LineSelection : public ::testing::Test {
 protected:
  LineSelection() {
    state.trailTextFileName = "TAGSPIN.TXT";
    state.sayFileName = "TAGSPIN.SAY";
    state.lineCounter = 1;
  }
  // One walk from the line position; gives the selected line.
  std::string select(float position) {
    // A walk leaves the counter raised, and one that meets no non-empty line leaves the selected
    // line as it was. Both are set afresh so that nothing of an earlier walk shows in this one.
    state.lineCounter = 1;
    state.linePosition = position;
    state.selectedLine.clear();
    selectLine(state, files);
    // EXPECT and not ASSERT, as a fatal assertion can only stand in a function that returns void.
    EXPECT_FALSE(files.isOpen(1));
    EXPECT_EQ(state.lastFileName, "TAGSPIN.TXT");
    return state.selectedLine;
  }

  // The order of these members matters: each file system is built before what works through it,
  // and destruction runs backwards, so the file table goes first and the directory last.
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty{posix};
  FileTable files{faulty};
  RunState state;
};

TEST_F(LineSelection, ThreeLinesAcrossFourRunsWrapOnTheRunThatSelectsTheLast) {
  writeFile("TAGSPIN.TXT", crLfLines({"L1", "L2", "L3"}));
  struct Step {
    float positionRead;
    const char* selected;
    float positionAfter;
  };
  // At position 3 the counter stops the walk at 4, but the reader is then at the end of the file
  // too. That alone sets the position to 0, so the fourth run starts again from 1.
  const Step steps[] = {{1, "L1", 1}, {2, "L2", 2}, {3, "L3", 0}, {1, "L1", 1}};
  float position = 1;  // no position file before the first run
  for (const Step& step : steps) {
    // Ties the table to the chain of runs: each step's position must come from the step before,
    // and a break there makes the later steps meaningless.
    ASSERT_EQ(position, step.positionRead);
    EXPECT_EQ(select(position), step.selected) << "position " << position;
    EXPECT_EQ(state.linePosition, step.positionAfter) << "position " << step.positionRead;
    position = state.linePosition + 1;  // what the position file receives
  }
}

struct WalkCase {
  const char* what;
  std::vector<std::string> lines;
  bool lastLineEnded;  // false: the file's last line has no CR LF
  float position;
  std::string selected;
  float positionAfter;
  // An empty file gives 2 as well, because the counter goes up before the end of the file is
  // tested.
  float counterAfter;  // lines read + 1
};

// GoogleTest finds this by the argument's type and prints the case's name in a failure instead of
// its raw bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class Walk : public LineSelection, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(Walk, SelectsTheLastNonEmptyLineReadAndWrapsAtTheEnd) {
  const WalkCase& c = GetParam();
  std::string text = crLfLines(c.lines);
  // Cuts just the final CR LF. The test for empty text keeps the size from wrapping below zero.
  if (!c.lastLineEnded && !text.empty()) text.resize(text.size() - 2);
  writeFile("TAGSPIN.TXT", text);
  EXPECT_EQ(select(c.position), c.selected);
  EXPECT_EQ(state.linePosition, c.positionAfter);
  EXPECT_EQ(state.lineCounter, c.counterAfter);
}

const std::vector<std::string> kThree = {"L1", "L2", "L3"};
// Empty lines count towards the position but do not replace the line kept: position 2 gives L1,
// and position 5 gives L4.
const std::vector<std::string> kFiveWithGaps = {"L1", "", "L3", "L4", ""};

INSTANTIATE_TEST_SUITE_P(
    Cases, Walk,
    ::testing::Values(
        WalkCase{"beyond the end", kThree, true, 10, "L3", 0, 4},
        WalkCase{"fraction reads its whole part", kThree, true, 2.5f, "L2", 2.5f, 3},
        WalkCase{"fraction below two", kThree, true, 1.5f, "L1", 1.5f, 2},
        WalkCase{"zero reads line 1", kThree, true, 0, "L1", 0, 2},
        WalkCase{"negative reads line 1", kThree, true, -2, "L1", -2, 2},
        WalkCase{"last line without a line end", kThree, false, 3, "L3", 0, 4},
        WalkCase{"gaps, position 1", kFiveWithGaps, true, 1, "L1", 1, 2},
        WalkCase{"gaps, empty line 2 keeps line 1", kFiveWithGaps, true, 2, "L1", 2, 3},
        WalkCase{"gaps, position 3", kFiveWithGaps, true, 3, "L3", 3, 4},
        WalkCase{"gaps, position 4", kFiveWithGaps, true, 4, "L4", 4, 5},
        WalkCase{"gaps, empty last line keeps line 4 and wraps", kFiveWithGaps, true, 5, "L4", 0,
                 6},
        WalkCase{"empty file", {}, true, 1, "", 0, 2},
        WalkCase{"empty file, high position", {}, true, 7, "", 0, 2},
        WalkCase{"one line", {"only"}, true, 1, "only", 0, 2},
        WalkCase{"one line, position 5", {"only"}, true, 5, "only", 0, 2},
        WalkCase{"only empty lines", {"", "", ""}, true, 2, "", 2, 3},
        WalkCase{"only empty lines to the end", {"", "", ""}, true, 3, "", 0, 4},
        WalkCase{"a line of blanks is selected", {"L1", "   "}, true, 2, "   ", 0, 3},
        WalkCase{
            "a long line", {std::string(300, 'x'), "L2"}, true, 1, std::string(300, 'x'), 1, 2}),
    testing::ByWhat());

TEST_F(LineSelection, FromMinusTwoLineOneComesFourRunsInARow) {
  writeFile("TAGSPIN.TXT", crLfLines(kThree));
  std::vector<std::string> selected;
  for (float position = -2; selected.size() < 5; position = state.linePosition + 1) {
    selected.push_back(select(position));
  }
  EXPECT_EQ(selected, (std::vector<std::string>{"L1", "L1", "L1", "L1", "L2"}));
}

// A walk of five lines that starts with the line counter near the top of single precision.
struct CeilingCase {
  const char* what;
  float counterBefore;
  float position;
  std::string selected;
  float positionAfter;
};

void PrintTo(const CeilingCase& c, std::ostream* os) { *os << c.what; }

class CounterCeiling : public LineSelection, public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(CounterCeiling, TheLineCounterStopsGrowingAt16777216) {
  const CeilingCase& c = GetParam();
  writeFile("TAGSPIN.TXT", crLfLines({"L1", "L2", "L3", "L4", "L5"}));
  // Set here and not through select(), which would put the counter back to 1.
  state.lineCounter = c.counterBefore;
  state.linePosition = c.position;
  selectLine(state, files);
  EXPECT_EQ(state.selectedLine, c.selected);
  EXPECT_EQ(state.lineCounter, 16777216.0f);
  EXPECT_EQ(state.linePosition, c.positionAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterCeiling,
    ::testing::Values(
        // From 16,777,215 the counter reaches 16,777,216 after line 1 and stays there,
        // so no pass finds it above the position: the walk reads on to the end.
        CeilingCase{"at the ceiling the walk reads on to the end", 16777215.0f, 16777216.0f, "L5",
                    0.0f},
        CeilingCase{"below the ceiling the counter still stops the walk", 16777214.0f, 16777215.0f,
                    "L2", 16777215.0f}),
    testing::ByWhat());

// A line of 32,766 bytes is passed over like any other; one of 32,767 fails the walk with 5,
// but only a walk that reaches it.
TEST_F(LineSelection, ALineBeyondTheLimitFailsTheWalkOnlyWhenReached) {
  struct Case {
    std::size_t longLine;
    float position;
    int error;
    const char* selected;
  };
  const Case cases[] = {
      {32766, 3, 0, "L3"}, {32766, 1, 0, "L1"}, {32767, 1, 0, "L1"},
      {32767, 2, 5, ""},   {32767, 3, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.longLine << " bytes, position " << c.position);
    std::vector<std::string> lines;
    for (int i = 1; i <= 200; ++i) lines.push_back("short " + std::to_string(i));
    lines[0] = "L1";
    lines[1] = std::string(c.longLine, 'x');
    lines[2] = "L3";
    writeFile("TAGSPIN.TXT", crLfLines(lines));
    state.lineCounter = 1;
    state.linePosition = c.position;
    state.selectedLine.clear();
    EXPECT_EQ(errorOf([&] { selectLine(state, files); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(state.selectedLine, c.selected);
    }
    // A walk that fails leaves slot 1 open, since selectLine closes it only after a walk that
    // succeeds. The next case needs the slot free.
    files.closeAllFiles();
  }
}

// The same edges in a file long enough for the walk to pass its lines in bulk: from a position
// of 16,777,216 or more the counter, stuck at 16,777,216, never exceeds it, so the walk reads to
// the end; one below, the counter exceeds it and the walk stops there.
TEST_F(LineSelection, AtTheCeilingABulkWalkEndsAsTheStepsDo) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 300; ++i) lines.push_back("line " + std::to_string(i));
  writeFile("TAGSPIN.TXT", crLfLines(lines));
  struct Case {
    float counter, position;
    const char* selected;
    float counterAfter, positionAfter;
  };
  const Case cases[] = {
      {16777215, 16777216, "line 300", 16777216, 0},
      {16777215, 1e9f, "line 300", 16777216, 0},
      {16777214, 16777215, "line 2", 16777216, 16777215},
      {16777000, 16777215, "line 216", 16777216, 16777215},
      {16777000, 16777216, "line 300", 16777216, 0},
      {1, 16777216, "line 300", 301, 0},
      // A counter set beyond the ceiling from outside grows to 16,777,220 and stays there.
      {16777218, 16777218, "line 1", 16777220, 16777218},
      {16777218, 16777230, "line 300", 16777220, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "counter " << c.counter << ", position " << c.position);
    state.lineCounter = c.counter;
    state.linePosition = c.position;
    state.selectedLine.clear();
    selectLine(state, files);
    EXPECT_EQ(state.selectedLine, c.selected);
    EXPECT_EQ(state.lineCounter, c.counterAfter);
    EXPECT_EQ(state.linePosition, c.positionAfter);
  }
}

TEST_F(LineSelection, AMissingTrailTextFileFailsWith53AndNamesIt) {
  EXPECT_EQ(errorOf([&] { selectLine(state, files); }), 53);
  // The name is recorded before the file is opened, so it is there for the error report even when
  // the opening fails.
  EXPECT_EQ(state.lastFileName, "TAGSPIN.TXT");
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(LineSelection, AReadErrorLeavesTheFileOpenForTheErrorPath) {
  writeFile("TAGSPIN.TXT", crLfLines(kThree));
  faulty.inject(testing::Fault{testing::Operation::kRead, "TAGSPIN.TXT", EIO});
  state.linePosition = 2;
  EXPECT_EQ(errorOf([&] { selectLine(state, files); }), 57);
  EXPECT_TRUE(files.isOpen(1));
  // The position changes only after a completed walk, so a failed read neither wraps it nor moves
  // it on.
  EXPECT_EQ(state.linePosition, 2.0f);
  faulty.clear();
  files.closeAllFiles();
}

TEST_F(LineSelection, ThePrefixedNameIsUsedAsItStands) {
  ASSERT_EQ(::mkdir("news", 0755), 0);
  writeFile("news/daily.txt", crLfLines({"N1", "N2"}));
  // The drive prefix and the capitals differ from the path on disk, yet the file must be found.
  // The recorded name has to stay as given, not become the path it led to.
  state.trailTextFileName = "C:" + dir.path() + "/NEWS/DAILY.TXT";
  state.linePosition = 2;
  selectLine(state, files);
  EXPECT_EQ(state.selectedLine, "N2");
  EXPECT_EQ(state.lastFileName, state.trailTextFileName);
}

// The bulk walk against the steps, line by line: the same selected line, the
// same counter (so the same lines read), the same end of file for the wrap
// rule and the same failures, for positions of every kind, counters started
// near the ceiling of single precision, and refills anywhere.
TEST(WalkTrail, AgreesWithTheStepByStepWalk) {
  // A fixed seed repeats the same rounds on each run, so a failing round can be reproduced.
  std::mt19937 random(19937);
  const float kCounters[] = {1, 1, 1, 16777100, 16777215, 16777216, -40, 2.5f, 1e9f};
  const std::vector<std::vector<std::size_t>> kChunkings = {{}, {97}, {1000, 3, 65}, {4096}};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = randomTrail(random, 400);
    // The bounds 0 to 8 are the indexes of the nine counters above and must change with them. The
    // usual start of 1 stands there three times, so it comes up in about a third of the rounds.
    float counter = kCounters[std::uniform_int_distribution<std::size_t>(0, 8)(random)];
    float position;
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
      case 0:
        position = std::uniform_int_distribution<int>(-3, 450)(random);
        break;
      case 1:
        position = std::uniform_int_distribution<int>(0, 4500)(random) / 10.0f;
        break;
      case 2:
        position = counter + std::uniform_int_distribution<int>(-2, 450)(random);
        break;
      case 3:
        position = 16777216.0f;
        break;
      case 4:
        // The two extremes: no counter exceeds the first, so the walk reads to the end, while
        // every counter exceeds the second, so it stops after one line.
        position = std::uniform_int_distribution<int>(0, 1)(random) ? 1e30f : -1e30f;
        break;
      default:
        // Equal to the largest starting counter. Adding 1 to 1e9 in single precision changes
        // nothing, so that walk too goes on to the end.
        position = 1e9f;
    }
    const auto& chunks = kChunkings[round % kChunkings.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", counter " + std::to_string(counter) +
                 ", position " + std::to_string(position) + ", " + std::to_string(bytes.size()) +
                 " bytes");
    WalkOutcome expected = referenceWalk(bytes, counter, position);
    WalkOutcome got = fastWalk(bytes, chunks, counter, position);
    // Compared field by field, the error first, so that a failure tells which part of the outcome
    // differs.
    ASSERT_EQ(got.error, expected.error);
    ASSERT_EQ(got.counter, expected.counter);
    ASSERT_EQ(got.atEnd, expected.atEnd);
    ASSERT_EQ(got.selected, expected.selected);
  }
}

struct SayCase {
  const char* what;
  std::string selected;
};

void PrintTo(const SayCase& c, std::ostream* os) { *os << c.what; }

class SayFile : public LineSelection, public ::testing::WithParamInterface<SayCase> {};

TEST_P(SayFile, HoldsExactlyTheSelectedLineAndCrLf) {
  // The older content is 21 bytes, longer than the shorter cases write, so any of it left behind
  // the new line would show.
  writeFile("TAGSPIN.SAY", crLfLines({"an", "older", "say file"}));
  state.selectedLine = GetParam().selected;
  writeSayFile(state, files);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), GetParam().selected + "\r\n");
  EXPECT_EQ(state.lastFileName, "TAGSPIN.SAY");
  EXPECT_FALSE(files.isOpen(1));
}

// The line is written byte for byte: the tab is not expanded, 300 characters are not wrapped, and
// control bytes and bytes above 127 go out unchanged. An empty line still gives CR LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, SayFile,
    ::testing::Values(SayCase{"a line", "L1"}, SayCase{"empty", ""}, SayCase{"blanks", "   "},
                      SayCase{"longer than the screen", std::string(300, 'y')},
                      SayCase{"bytes kept as they are", "tab\there\x1A\xB0\xFF"}),
    testing::ByWhat());

TEST_F(LineSelection, ASayFileThatCannotBeWrittenFailsAndNamesIt) {
  writeFile("TAGSPIN.SAY", "old\r\n");
  // Permission bits hold back an ordinary user but not the superuser, so this case counts on
  // running as the former.
  ASSERT_EQ(::chmod("TAGSPIN.SAY", 0444), 0);
  state.selectedLine = "L1";
  EXPECT_EQ(errorOf([&] { writeSayFile(state, files); }), 75);
  EXPECT_EQ(state.lastFileName, "TAGSPIN.SAY");
  // The refusal has to come before the old content is cut, so a failed run leaves the previous say
  // file whole.
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "old\r\n");
}

TEST_F(LineSelection, AMissingSayFileIsCreated) {
  state.selectedLine = "L1";
  // Opening for output creates the file when there is none, so a first run needs no say file
  // prepared.
  writeSayFile(state, files);
  EXPECT_TRUE(exists("TAGSPIN.SAY"));
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "L1\r\n");
}

}  // namespace
}  // namespace tagspin
