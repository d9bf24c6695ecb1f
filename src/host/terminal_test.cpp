// The terminal session of the real program at an emulated terminal: typed keys are never taken
// from the next reader, the cursor question's answer is found among other bytes and never left
// behind, a run outside the foreground never touches the terminal, runs sharing a terminal
// take turns, Ctrl-Z and a file size limit give the terminal back.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::Launch;
using testing::readFile;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

// The modes as `stty -g` writes them: input, output, control and local flags, then every
// control character, in hexadecimal.
std::string sttyG(const termios& t) {
  char field[16];
  std::string text;
  for (tcflag_t flags : {t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag}) {
    std::snprintf(field, sizeof field, "%x:", static_cast<unsigned>(flags));
    text += field;
  }
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(field, sizeof field, i + 1 < NCCS ? "%x:" : "%x", t.c_cc[i]);
    text += field;
  }
  return text;
}

// The terminal as the run found it: the same modes, the cursor shown, and the scroll region the
// whole screen again (a line feed on row 25 scrolls row 25 up).
void expectTerminalAsFound(TerminalHarness& terminal, const termios& before) {
  EXPECT_EQ(sttyG(terminal.modes()), sttyG(before));
  EXPECT_TRUE(terminal.cursorVisible());
  terminal.draw("\x1b[25;1H\x1b[2Kscrolled\n");
  EXPECT_EQ(terminal.trimmedRow(24), "scrolled");
}

constexpr const char* kStatusLineStart = "SRV>:Tagspin V2.13A  #1 TAGSPIN.TXT ";

class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\nthird\r\n"); }

  void skipWithoutInputInjection() {
    if (!TerminalHarness::inputInjectionAllowed()) {
      GTEST_SKIP() << "this kernel does not let a process put bytes into its terminal's input "
                      "(TIOCSTI refused; see the dev.tty.legacy_tiocsti sysctl)";
    }
  }

  TempDir dir;
  TerminalHarness terminal;
};

// Keys typed before the run: a whole line and the start of the next one.
struct TypedAheadCase {
  const char* name;
  bool trailTextPresent;
};

void PrintTo(const TypedAheadCase& c, std::ostream* os) { *os << c.name; }

class TypedAhead : public TerminalSessionTest,
                   public ::testing::WithParamInterface<TypedAheadCase> {};

TEST_P(TypedAhead, AreLeftForTheNextReaderAndTheRunDoesNotAsk) {
  if (!GetParam().trailTextPresent) std::remove("TAGSPIN.TXT");
  terminal.placeCursor(10, 5);
  terminal.type("ls -l\rcd");
  const termios before = terminal.modes();
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  EXPECT_EQ(terminal.output().find("\x1b[6n"), std::string::npos) << "asked with keys waiting";
  // Not asked, the cursor counts as standing on the bottom row, column 1.
  EXPECT_EQ(terminal.cursorRow(), 25);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  expectTerminalAsFound(terminal, before);
  // The begun line is still open to editing: Backspace takes back its last key.
  terminal.typeLine("\x7fx\r");
  EXPECT_EQ(terminal.takeInput(), "ls -l\ncx\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, TypedAhead,
                         ::testing::Values(TypedAheadCase{"NormalRun", true},
                                           TypedAheadCase{"TrappedError", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// Bytes that come with the answer: typed between the question and the answer, and right
// behind it in the same burst.
struct AroundCase {
  const char* name;
  const char* before;
  const char* after;
  const char* typedAfterTheRun;
  const char* kept;  // what the next reader gets (the terminal turns a typed CR into LF)
};

void PrintTo(const AroundCase& c, std::ostream* os) { *os << c.name; }

class AnswerAmongKeys : public TerminalSessionTest,
                        public ::testing::WithParamInterface<AroundCase> {};

TEST_P(AnswerAmongKeys, IsFoundAndTheKeysStayInTheirOrder) {
  const AroundCase& c = GetParam();
  // Bytes read before the answer can only go back through the kernel.
  if (*c.before != '\0') skipWithoutInputInjection();
  if (IsSkipped()) return;
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  terminal.start(dir.path());
  ASSERT_TRUE(terminal.waitForOutput("\x1b[6n")) << terminal.screenText();
  terminal.type(c.before);
  terminal.holdAnswers(false);
  terminal.type(c.after);
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  EXPECT_EQ(terminal.cursorRow(), 10);
  EXPECT_EQ(terminal.cursorColumn(), 5);
  expectTerminalAsFound(terminal, before);
  if (*c.typedAfterTheRun != '\0') terminal.typeLine(c.typedAfterTheRun);
  EXPECT_EQ(terminal.takeInput(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, AnswerAmongKeys,
    ::testing::Values(AroundCase{"ArrowKeyBehind", "", "\x1b[A", "", "\x1b[A"},
                      AroundCase{"KeyBeforeArrowKeyBehind", "a", "\x1b[A", "", "a\x1b[A"},
                      AroundCase{"ArrowKeyBefore", "\x1b[B", "x", "", "\x1b[Bx"},
                      AroundCase{"EscapeBefore", "\x1b", "", "", "\x1b"},
                      AroundCase{"HalfAnAnswerBefore", "\x1b[1;", "\r", "", "\x1b[1;\n"},
                      // Backspace after the run still takes back a key typed before the answer.
                      AroundCase{"BegunLineStaysOpenToEditing", "ab", "",
                                 "\x7f"
                                 "c\r",
                                 "ac\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// The answer comes after the run stopped waiting for it: the run has drawn its lines with the
// fallback position by then.
struct LateCase {
  const char* name;
  const char* typedMeanwhile;
  const char* kept;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateAnswer : public TerminalSessionTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswer, IsTakenOutBeforeTheRunEnds) {
  const LateCase& c = GetParam();
  if (*c.typedMeanwhile != '\0') skipWithoutInputInjection();
  if (IsSkipped()) return;
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  terminal.start(dir.path());
  ASSERT_TRUE(terminal.waitForOutput("first line")) << terminal.screenText();
  terminal.type(c.typedMeanwhile);
  terminal.holdAnswers(false);
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Input, LateAnswer,
                         ::testing::Values(LateCase{"Alone", "", ""},
                                           LateCase{"AfterTypedKeys", "cd /tmp\r", "cd /tmp\n"}),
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
  int status = -1;
  for (int attempt = 0; attempt < 10 && status < 0; ++attempt) {
    terminal.type("q");
    status = terminal.wait(1000);
  }
  EXPECT_EQ(status, 255);
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "");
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
  EXPECT_EQ(sttyG(terminal.modes()), sttyG(before));
}

INSTANTIATE_TEST_SUITE_P(Runs, BackgroundRun,
                         ::testing::Values(BackgroundCase{"NormalRun", "", 0, "\nfirst line\r"},
                                           BackgroundCase{"DefaultReport", "/", 255,
                                                          "\nIllegal function call in"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(TerminalSessionTest, CtrlZGivesTheTerminalBackAndContinuingTakesItAgain) {
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  Launch launch;
  launch.group = Launch::Group::kForegroundJob;
  terminal.start(dir.path(), {}, launch);
  ASSERT_TRUE(terminal.waitForOutput("\x1b[6n")) << terminal.screenText();
  ASSERT_EQ(terminal.modes().c_lflag & ECHO, 0u);
  terminal.type("\x1a");
  ASSERT_TRUE(terminal.waitUntilStopped()) << terminal.screenText();
  EXPECT_EQ(sttyG(terminal.modes()), sttyG(before));
  // What the run wrote before it stopped may still be on its way through the terminal.
  EXPECT_TRUE(terminal.pumpUntil([&] { return terminal.cursorVisible(); }));

  terminal.signal(SIGCONT);
  EXPECT_TRUE(terminal.pumpUntil([&] {
    return (terminal.modes().c_lflag & ECHO) == 0 && !terminal.cursorVisible();
  })) << "the run did not take the terminal again";
  terminal.holdAnswers(false);
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  EXPECT_EQ(terminal.trimmedRow(23), "first line");
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "");
}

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
