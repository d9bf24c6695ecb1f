// The terminal session of the real program at an emulated terminal: typed keys are never taken
// from the next reader, a late answer is no key press, a run outside the foreground never
// touches the terminal, runs sharing a terminal take turns, a file size limit gives the
// terminal back.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support/files.h"
#include "test_support/session_at_terminal.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::expectSameModes;
using testing::expectTerminalAsFound;
using testing::Launch;
using testing::readFile;
using testing::sttyG;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\nthird\r\n"); }

  TempDir dir;
  TerminalHarness terminal;
};

// Runs that do not ask where the cursor stands: keys are typed ahead (a whole line and the
// start of the next one), or the kernel would not let keys taken on the way go back. The
// terminal then keeps the cursor (ESC 7, ESC 8): it comes back where it stood, on the
// second-to-last row too (an answered run brings that one back on the last row).
struct NoQuestionCase {
  const char* name;
  bool trailTextPresent;
  bool refusePush;
  const char* typedAhead;  // "ls -l\rcd" or none; echoed, as keys typed while the shell waits
  int row, column;
  int endRow, endColumn;   // where the cursor stood at the start, after that echo
  const char* typedAfter;  // a line ended after the run: Backspace takes back a key
  const char* kept;
};

void PrintTo(const NoQuestionCase& c, std::ostream* os) { *os << c.name; }

class NoQuestion : public TerminalSessionTest,
                   public ::testing::WithParamInterface<NoQuestionCase> {};

TEST_P(NoQuestion, KeysStayAndTheTerminalKeepsTheCursor) {
  const NoQuestionCase& c = GetParam();
  if (c.refusePush && !TerminalHarness::inputInjectionRefusable()) {
    GTEST_SKIP() << "no seccomp filter can be set here to refuse TIOCSTI";
  }
  if (!c.trailTextPresent) std::remove("TAGSPIN.TXT");
  terminal.placeCursor(c.row, c.column);
  terminal.type(c.typedAhead);
  // Typed keys reach the terminal's input a little later; their echo tells when they have.
  if (*c.typedAhead != '\0') {
    ASSERT_TRUE(terminal.waitForOutput("ls -l\r\ncd", 30000)) << terminal.output();
  }
  const termios before = terminal.modes();
  Launch launch;
  launch.refuseInputInjection = c.refusePush;
  // The line on standard error of a failed run would move the cursor on: it goes to a file.
  launch.stderrPath = dir.path() + "/stderr.txt";
  terminal.start(dir.path(), {}, launch);
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  // The first escape sequence of the run hides the cursor and has the terminal save it.
  EXPECT_EQ(terminal.output().find('\x1b'), terminal.output().find("\x1b[?25l\x1b"
                                                                   "7"))
      << terminal.output();
  EXPECT_EQ(terminal.output().find("\x1b[6n"), std::string::npos) << "asked";
  EXPECT_EQ(terminal.cursorRow(), c.endRow);
  EXPECT_EQ(terminal.cursorColumn(), c.endColumn);
  if (c.trailTextPresent) {
    EXPECT_EQ(terminal.trimmedRow(23), "first line");
  }
  expectTerminalAsFound(terminal, before);
  if (*c.typedAfter != '\0') terminal.typeLine(c.typedAfter);
  EXPECT_EQ(terminal.takeInput(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoQuestion,
    ::testing::Values(NoQuestionCase{"TypedAheadNormalRun", true, false, "ls -l\rcd", 10, 5, 11, 3,
                                     "\x7fx\r", "ls -l\ncx\n"},
                      NoQuestionCase{"TypedAheadTrappedError", false, false, "ls -l\rcd", 10, 5, 11,
                                     3, "\x7fx\r", "ls -l\ncx\n"},
                      NoQuestionCase{"PushRefused", true, true, "", 10, 5, 10, 5, "", ""},
                      NoQuestionCase{"PushRefusedSecondToLastRow", true, true, "", 24, 7, 24, 7, "",
                                     ""},
                      NoQuestionCase{"PushRefusedLastRow", true, true, "", 25, 1, 25, 1, "", ""},
                      NoQuestionCase{"PushRefusedTypedAhead", true, true, "ls -l\rcd", 1, 80, 3, 3,
                                     "\x7fx\r", "ls -l\ncx\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalSessionTest, LateAnswerIsNoKeyPressForTheDefaultReport) {
  terminal.placeCursor(10, 1);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  terminal.start(dir.path(), {"/"});
  ASSERT_TRUE(terminal.waitForOutput("Hit any key to return to system")) << terminal.screenText();
  EXPECT_TRUE(terminal.stillRunningAfter(300));
  terminal.holdAnswers(false);
  EXPECT_TRUE(terminal.stillRunningAfter(300)) << "the answer ended the key wait";
  EXPECT_EQ(terminal.typeUntilEnded("q"), 255);
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "");
}

// The default report of a run that did not ask (the kernel refuses to take keys back): the
// console drew nothing, so the cursor stays under the report's prompt, where its text put it,
// and the next prompt comes under the report.
TEST_F(TerminalSessionTest, DefaultReportWithoutQuestionLeavesTheCursorUnderItsPrompt) {
  if (!TerminalHarness::inputInjectionRefusable()) {
    GTEST_SKIP() << "no seccomp filter can be set here to refuse TIOCSTI";
  }
  terminal.placeCursor(10, 1);
  const termios before = terminal.modes();
  Launch launch;
  launch.refuseInputInjection = true;
  launch.stderrPath = dir.path() + "/stderr.txt";  // its line would come under the prompt
  terminal.start(dir.path(), {"/"}, launch);
  ASSERT_TRUE(terminal.waitForOutput("Hit any key to return to system")) << terminal.screenText();
  EXPECT_EQ(terminal.typeUntilEnded("q"), 255);
  EXPECT_EQ(terminal.trimmedRow(14), "Hit any key to return to system") << terminal.screenText();
  EXPECT_EQ(terminal.cursorRow(), 15) << terminal.screenText();
  EXPECT_EQ(terminal.cursorColumn(), 1);
  expectTerminalAsFound(terminal, before);
}

// A job the shell left in the background, with `stty tostop`: a run that changed the modes or
// wrote would be stopped by the terminal, and stay stopped.
struct BackgroundCase {
  const char* name;
  const char* argument;
  int status;
  const char* shown;
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class BackgroundRun : public TerminalSessionTest,
                      public ::testing::WithParamInterface<BackgroundCase> {};

TEST_P(BackgroundRun, NeverTouchesTheTerminalNorStops) {
  const BackgroundCase& c = GetParam();
  termios stopping = terminal.modes();
  stopping.c_lflag |= TOSTOP;
  terminal.setModes(stopping);
  const termios before = terminal.modes();
  Launch launch;
  launch.group = Launch::Group::kBackgroundJob;
  terminal.start(dir.path(),
                 c.argument[0] ? std::vector<std::string>{c.argument} : std::vector<std::string>{},
                 launch);
  EXPECT_EQ(terminal.wait(), c.status) << terminal.screenText();
  // No question, no hidden cursor, no escape sequence: the lines as a redirected run writes them
  // (the terminal adds a CR before each LF).
  EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos) << terminal.screenText();
  EXPECT_NE(terminal.output().find(c.shown), std::string::npos) << terminal.screenText();
  EXPECT_EQ(terminal.output().find("Hit any key"), std::string::npos) << terminal.screenText();
  expectSameModes(before, terminal.modes());
}

INSTANTIATE_TEST_SUITE_P(Runs, BackgroundRun,
                         ::testing::Values(BackgroundCase{"NormalRun", "", 0, "\nfirst line\r"},
                                           BackgroundCase{"DefaultReport", "/", 255,
                                                          "\nIllegal function call in"}),
                         [](const auto& test) { return std::string(test.param.name); });

// `tagspin & tagspin & wait` in a login script: the runs share the script's process group and
// its terminal. Each round is bounded: a run that waited for a line of input would stall it.
class SharedTerminal : public TerminalSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(SharedTerminal, RunsTakeTurnsAndLeaveTheModesAsFound) {
  const termios before = terminal.modes();
  Launch launch;
  launch.group = Launch::Group::kScript;
  launch.runs = GetParam();
  for (int round = 0; round < 50; ++round) {
    terminal.start(dir.path(), {}, launch);
    ASSERT_EQ(terminal.wait(30000), 0) << "round " << round << "\n" << terminal.screenText();
    ASSERT_EQ(sttyG(terminal.modes()), sttyG(before)) << "round " << round;
    ASSERT_TRUE(terminal.cursorVisible()) << "round " << round;
  }
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, SharedTerminal, ::testing::Values(2, 8),
                         [](const auto& test) { return std::to_string(test.param) + "AtOnce"; });

// `ulimit -f`: the say file cannot be written beyond 200 bytes, nor a second log record. The
// signal for passing the limit is at its default; the run must not end by it (status 153).
TEST_F(TerminalSessionTest, FileSizeLimitIsAFullDiskAndTheTerminalComesBack) {
  writeFile("TAGSPIN.TXT",
            std::string(300, 'A') + "\r\n" + std::string(300, 'B') + "\r\nshort\r\n");
  const std::string record =
      "*** Kelvor *** Execution error # 61\r\n\r\n\r\n"
      "Last file opened TAGSPIN.SAY\r\n"
      "------------------------------------------------------------------\r\n";
  Launch launch;
  launch.fileSizeLimit = 200;
  const termios before = terminal.modes();
  for (int run = 1; run <= 2; ++run) {
    // Above the report, which the line on standard error after it would write over otherwise.
    terminal.placeCursor(5, 5);
    terminal.start(dir.path(), {}, launch);
    // The second run's failure cannot be logged: exit status 1.
    ASSERT_EQ(terminal.wait(), run == 1 ? 0 : 1) << "run " << run << "\n" << terminal.screenText();
    // The first record fits under the limit; the second cannot, and leaves no part of itself.
    EXPECT_EQ(readFile("ERROR.LOG"), record) << "run " << run;
    EXPECT_EQ(terminal.trimmedRow(12), "           Execution Error # 61  Disk full");
    expectTerminalAsFound(terminal, before);
  }
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
}

}  // namespace
}  // namespace tagspin
