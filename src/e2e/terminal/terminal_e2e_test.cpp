// The real program at an emulated terminal of 25 by 80: what the screen shows, where the
// cursor ends, and that the terminal is handed back as it was found.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.h"
#include "test_support/line_one_status_line.h"
#include "test_support/terminal_modes.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::expectTerminalAsFound;
using testing::kLineOneStatusLine;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

class TerminalRun : public ::testing::Test {
 protected:
  void SetUp() override { writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\nthird\r\n"); }

  // Draws a screen of numbered rows with the cursor at row, column, then runs the program.
  int runFrom(int row, int column, const std::vector<std::string>& arguments = {}) {
    for (int r = 1; r <= 25; ++r) {
      terminal.draw("\x1b[" + std::to_string(r) + ";1Hold row " + std::to_string(r));
    }
    terminal.placeCursor(row, column);
    before = terminal.modes();
    terminal.start(dir.path(), arguments);
    return terminal.wait();
  }

  TempDir dir;
  TerminalHarness terminal;
  termios before{};
};

TEST_F(TerminalRun, StatusLineOnRow22SelectedLineOn23Row24EmptyRow25Untouched) {
  ASSERT_EQ(runFrom(10, 5), 0) << terminal.output();
  EXPECT_EQ(terminal.row(22), kLineOneStatusLine + " ");
  EXPECT_EQ(terminal.trimmedRow(23), "first line");
  EXPECT_EQ(terminal.trimmedRow(24), "");
  EXPECT_EQ(terminal.trimmedRow(25), "old row 25");
  // The text area moved up two rows for the two new lines.
  EXPECT_EQ(terminal.trimmedRow(1), "old row 3");
  EXPECT_EQ(terminal.trimmedRow(21), "old row 23");
  expectTerminalAsFound(terminal, before);
}

struct CursorCase {
  int startRow, startColumn, endRow, endColumn;
};

void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << "row " << c.startRow << " column " << c.startColumn;
}

class TerminalCursor : public TerminalRun, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(TerminalCursor, IsPutBackWhereTheRunFoundIt) {
  const CursorCase& c = GetParam();
  ASSERT_EQ(runFrom(c.startRow, c.startColumn), 0) << terminal.output();
  EXPECT_EQ(terminal.cursorRow(), c.endRow);
  EXPECT_EQ(terminal.cursorColumn(), c.endColumn);
  EXPECT_EQ(terminal.trimmedRow(23), "first line");
  EXPECT_TRUE(terminal.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalCursor,
                         ::testing::Values(CursorCase{10, 5, 10, 5},  // row 24 comes back as 25
                                           CursorCase{24, 7, 25, 7}, CursorCase{25, 1, 25, 1},
                                           CursorCase{1, 80, 1, 80}),
                         [](const auto& test) {
                           return "Row" + std::to_string(test.param.startRow) + "Column" +
                                  std::to_string(test.param.startColumn);
                         });

// A terminal that never answers the cursor question (the emulator holds its answer back for
// good): the run draws as from the bottom row, and the terminal's own saved cursor brings the
// cursor back where it stood; on the second-to-last row too, which an answer would have
// brought back on the last row.
class SilentTerminalCursor : public TerminalRun,
                             public ::testing::WithParamInterface<CursorCase> {};

TEST_P(SilentTerminalCursor, IsPutBackWhereItStood) {
  const CursorCase& c = GetParam();
  terminal.holdAnswers(true);
  ASSERT_EQ(runFrom(c.startRow, c.startColumn), 0) << terminal.output();
  EXPECT_EQ(terminal.cursorRow(), c.endRow);
  EXPECT_EQ(terminal.cursorColumn(), c.endColumn);
  EXPECT_EQ(terminal.row(22), kLineOneStatusLine + " ");
  EXPECT_EQ(terminal.trimmedRow(23), "first line");
  // One row more than after an answer: the text area moved up three rows.
  EXPECT_EQ(terminal.trimmedRow(1), "old row 4");
  EXPECT_EQ(terminal.trimmedRow(21), "old row 24");
  EXPECT_EQ(terminal.trimmedRow(25), "old row 25");
  expectTerminalAsFound(terminal, before);
}

INSTANTIATE_TEST_SUITE_P(Rows, SilentTerminalCursor,
                         ::testing::Values(CursorCase{10, 5, 10, 5}, CursorCase{24, 7, 24, 7}),
                         [](const auto& test) {
                           return "Row" + std::to_string(test.param.startRow) + "Column" +
                                  std::to_string(test.param.startColumn);
                         });

TEST_F(TerminalRun, StartOnRow25ScrollsTheTextAreaOnceMoreAndKeepsRow25) {
  ASSERT_EQ(runFrom(25, 1), 0) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(21), "old row 24");
  EXPECT_EQ(terminal.trimmedRow(22).substr(0, 5), "SRV>:");
  EXPECT_EQ(terminal.trimmedRow(25), "old row 25");
}

TEST_F(TerminalRun, UpperHalfBytesAreShownAsTheirPcGlyphs) {
  writeFile("TAGSPIN.TXT", "\xC9\xCD\xBB \x82t\x82 \x01 \xB0\xDB \xE9\r\n");
  ASSERT_EQ(runFrom(10, 1), 0) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(23), "╔═╗ été ☺ ░█ Θ");
}

TEST_F(TerminalRun, DefaultReportWaitsForOneKeyWithoutEchoAndEndsWith255) {
  terminal.placeCursor(10, 1);
  before = terminal.modes();
  terminal.start(dir.path(), {"/"});
  ASSERT_TRUE(terminal.waitForOutput("Hit any key to return to system")) << terminal.output();
  EXPECT_TRUE(terminal.stillRunningAfter(300)) << "did not wait for a key";
  // A key typed during the report's short pause is thrown away; type again until one counts.
  EXPECT_EQ(terminal.typeUntilEnded("q"), 255);
  // The report line is longer than a row; a line end, then the prompt after an empty row.
  const std::string report = terminal.row(11) + terminal.trimmedRow(12);
  EXPECT_EQ(report.rfind("Illegal function call in line No line number in module TAGSPIN  at "
                         "address ",
                         0),
            0u)
      << terminal.screenText();
  EXPECT_EQ(terminal.trimmedRow(14), "Hit any key to return to system") << terminal.screenText();
  EXPECT_EQ(terminal.screenText().find('q'), std::string::npos) << terminal.screenText();
  // Why, on standard error, comes last: after the key, under the prompt.
  EXPECT_EQ((terminal.row(15) + terminal.trimmedRow(16))
                .rfind("tagspin: command line \"/\": the \"/\" must be followed by one character "
                       "and the base name (error 5: Illegal function call)",
                       0),
            0u)
      << terminal.screenText();
  expectTerminalAsFound(terminal, before);
}

TEST_F(TerminalRun, RedirectedOutputGetsTheLinesWhileTheCursorStillComesBack) {
  terminal.draw("\x1b[22;1Hkept");
  terminal.placeCursor(10, 5);
  terminal.start(dir.path(), {}, dir.path() + "/out.txt");
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_EQ(testing::readFile("out.txt"), kLineOneStatusLine + "\r\nfirst line\r\n");
  EXPECT_EQ(terminal.trimmedRow(22), "kept");
  EXPECT_EQ(terminal.cursorRow(), 10);
  EXPECT_EQ(terminal.cursorColumn(), 5);
  EXPECT_TRUE(terminal.cursorVisible());
}

// The run is caught while its default report waits for a key, a wait without end: the
// terminal's modes are changed and the cursor hidden at that moment.
struct SignalCase {
  const char* name;
  int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignal : public TerminalRun, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TerminalSignal, GivesTheTerminalBackAndEndsWithTheSignal) {
  const SignalCase& c = GetParam();
  terminal.placeCursor(10, 1);
  before = terminal.modes();
  terminal.start(dir.path(), {"/"});
  ASSERT_TRUE(terminal.waitForOutput("Hit any key to return to system")) << terminal.output();
  ASSERT_TRUE(terminal.pumpUntil([&] { return (terminal.modes().c_lflag & ICANON) == 0; }))
      << "the key wait has not changed the modes";
  EXPECT_FALSE(terminal.cursorVisible());
  terminal.signal(c.signalNumber);
  EXPECT_EQ(terminal.wait(), 128 + c.signalNumber);
  expectTerminalAsFound(terminal, before);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignal,
    ::testing::Values(SignalCase{"Sigint", SIGINT}, SignalCase{"Sigterm", SIGTERM},
                      SignalCase{"Sighup", SIGHUP}, SignalCase{"Sigquit", SIGQUIT},
                      SignalCase{"Sigusr1", SIGUSR1}, SignalCase{"Sigusr2", SIGUSR2},
                      SignalCase{"Sigalrm", SIGALRM}, SignalCase{"Sigvtalrm", SIGVTALRM},
                      SignalCase{"Sigprof", SIGPROF}, SignalCase{"Sigxcpu", SIGXCPU},
                      SignalCase{"Sigabrt", SIGABRT}, SignalCase{"Sigill", SIGILL}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RedirectedRun, WithoutTerminalWritesBothLinesWithCrLfToStandardOutput) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\n");
  const auto result = testing::runTagspin(dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, kLineOneStatusLine + "\r\nfirst line\r\n");
}

TEST(RedirectedRun, DefaultReportDoesNotWaitWithoutTerminal) {
  TempDir dir;
  const auto result = testing::runTagspin(dir.path(), {"/"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output.find("Hit any key"), std::string::npos);
  EXPECT_EQ(result.output.rfind("\r\nIllegal function call in line", 0), 0u) << result.output;
}

}  // namespace
}  // namespace tagspin
