// The terminal session of the real program at an emulated terminal: typed keys are never taken
// from the next reader, the cursor question's answer is found among other bytes and never left
// behind, a run outside the foreground never touches the terminal, runs sharing a terminal
// take turns, Ctrl-Z and a file size limit give the terminal back.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/screen_output.h"
#include "host/terminal.h"
#include "host/terminal_restore.h"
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

// Runs that do not ask where the cursor stands: keys are typed ahead (a whole line and the
// start of the next one), or the kernel would not let keys taken on the way go back. The
// terminal then keeps the cursor (ESC 7, ESC 8): it comes back where it stood, on the
// second-to-last row too (an answered run brings that one back on the last row).
struct NoQuestionCase {
  const char* name;
  bool trailTextPresent;
  bool refusePush;
  const char* typedAhead;  // echoed, as keys typed while the program before still runs
  int row, column;
  int endRow, endColumn;   // where the cursor stood at the start, after that echo
  const char* typedAfter;  // a line ended after the run: Backspace takes back a key
  const char* kept;
};

class NoQuestion : public TerminalSessionTest,
                   public ::testing::WithParamInterface<NoQuestionCase> {};

TEST_P(NoQuestion, KeysStayAndTheTerminalKeepsTheCursor) {
  const NoQuestionCase& c = GetParam();
  if (!c.trailTextPresent) std::remove("TAGSPIN.TXT");
  terminal.placeCursor(c.row, c.column);
  terminal.type(c.typedAhead);
  const termios before = terminal.modes();
  Launch launch;
  launch.refuseInputInjection = c.refusePush;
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

// Bytes that come with the answer: typed between the question and the answer, and right
// behind it in the same burst.
struct AroundCase {
  const char* name;
  const char* before;
  const char* after;
  const char* typedAfterTheRun;
  const char* kept;  // what the next reader gets (the terminal turns a typed CR into LF)
};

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
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  for (int run = 1; run <= 2; ++run) {
    terminal.start(dir.path(), {}, launch);
    ASSERT_EQ(terminal.wait(), 0) << "run " << run << "\n" << terminal.screenText();
    // The first record fits under the limit; the second cannot, and leaves no part of itself.
    EXPECT_EQ(readFile("ERROR.LOG"), record) << "run " << run;
    EXPECT_EQ(terminal.trimmedRow(12), "           Execution Error # 61  Disk full");
    expectTerminalAsFound(terminal, before);
  }
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
}

// A pipe between the test and the session it starts; both ends close with it.
struct Pipe {
  Pipe() {
    if (::pipe(ends) != 0) ends[0] = ends[1] = -1;
  }
  ~Pipe() {
    for (int end : ends)
      if (end >= 0) ::close(end);
  }
  // Sends one byte.
  void send() const {
    const char c = 'x';
    while (::write(ends[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
  // Takes one byte, waiting as long as it takes; a signal's handler does not end the wait.
  void receive() const {
    char c;
    while (::read(ends[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  // True when a byte is waiting.
  bool ready() const {
    pollfd p{ends[0], POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  int ends[2];
};

// The session's side of a pause: the step to stop at, and the pipes that tell the test it is
// there and let it go on. Set in the started process only.
struct Pause {
  host::RestoreStep step;
  const Pipe* reached;
  const Pipe* release;
};
Pause pause{};

void pauseAtStep(host::RestoreStep step) {
  if (step != pause.step) return;
  pause.reached->send();
  pause.release->receive();
}

// A session that takes the terminal (a key typed ahead: no question), sets the scroll region
// by scrolling once, and gives the terminal back, paused at one step of the restore.
class RestoreTest : public TerminalSessionTest {
 protected:
  Launch pausedSession(host::RestoreStep step) {
    Launch launch;
    // A job of its own in the foreground, as a shell starts it: Ctrl-Z can stop it.
    launch.group = Launch::Group::kForegroundJob;
    launch.entry = [this, step] {
      auto session = host::TerminalSession::open();
      session->screen()->scrollTextArea();
      session->screen()->flush();
      pause = Pause{step, &reached, &release};
      host::restoreRecord.restoreStep = pauseAtStep;
      session->finish();
      return 0;
    };
    return launch;
  }

  Pipe reached;
  Pipe release;
};

struct StepCase {
  const char* name;
  host::RestoreStep step;
  int signalNumber;
};

class SignalDuringRestore : public RestoreTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SignalDuringRestore, ActsOnlyOnceTheTerminalIsBack) {
  const StepCase& c = GetParam();
  terminal.type("k");
  const termios before = terminal.modes();
  terminal.start(dir.path(), {}, pausedSession(c.step));
  ASSERT_TRUE(terminal.pumpUntil([&] { return reached.ready(); }, 30000)) << terminal.output();
  terminal.signal(c.signalNumber);
  release.send();
  if (c.signalNumber == SIGTSTP) {
    // The stop comes after the restore; continued, the run does not take the terminal again.
    ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
    EXPECT_EQ(sttyG(terminal.modes()), sttyG(before));
    terminal.signal(SIGCONT);
    EXPECT_EQ(terminal.wait(30000), 0);
  } else {
    EXPECT_EQ(terminal.wait(30000), 128 + c.signalNumber);
  }
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "k");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SignalDuringRestore,
    ::testing::Values(StepCase{"BegunSigint", host::RestoreStep::kBegun, SIGINT},
                      StepCase{"WrittenSigint", host::RestoreStep::kWritten, SIGINT},
                      StepCase{"WrittenSigterm", host::RestoreStep::kWritten, SIGTERM},
                      StepCase{"WrittenSighup", host::RestoreStep::kWritten, SIGHUP},
                      StepCase{"WrittenCtrlZ", host::RestoreStep::kWritten, SIGTSTP},
                      StepCase{"ModesBackSigint", host::RestoreStep::kModesBack, SIGINT},
                      StepCase{"ModesBackCtrlZ", host::RestoreStep::kModesBack, SIGTSTP},
                      StepCase{"DisarmedSigterm", host::RestoreStep::kDisarmed, SIGTERM},
                      StepCase{"DisarmedCtrlZ", host::RestoreStep::kDisarmed, SIGTSTP}),
    [](const auto& test) { return std::string(test.param.name); });

// Stopped in the middle of the run, the user's shell changes the modes (`stty -ixon erase ^H`);
// continued, the run takes the terminal again and at its end gives back the modes it found on
// continuing, not those of its start.
TEST_F(RestoreTest, ModesChangedWhileStoppedAreTheOnesGivenBack) {
  terminal.type("k");
  const termios before = terminal.modes();
  Launch launch;
  launch.group = Launch::Group::kForegroundJob;
  launch.entry = [this] {
    auto session = host::TerminalSession::open();
    reached.send();
    release.receive();
    session->finish();
    return 0;
  };
  terminal.start(dir.path(), {}, launch);
  ASSERT_TRUE(terminal.pumpUntil([&] { return reached.ready(); }, 30000)) << terminal.output();
  ASSERT_EQ(terminal.modes().c_lflag & ECHO, 0u);
  // As Ctrl-Z sends it, but by kill: the key would also throw the typed-ahead key away.
  terminal.signal(SIGTSTP);
  ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
  EXPECT_EQ(sttyG(terminal.modes()), sttyG(before));
  termios changed = before;
  changed.c_iflag &= ~IXON;
  changed.c_cc[VERASE] = 0x08;
  terminal.setModes(changed);
  terminal.signal(SIGCONT);
  EXPECT_TRUE(terminal.pumpUntil([&] { return (terminal.modes().c_lflag & ECHO) == 0; }, 30000))
      << "the run did not take the terminal again";
  release.send();
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
  expectTerminalAsFound(terminal, changed);
  EXPECT_EQ(terminal.takeInput(), "k");
}

}  // namespace
}  // namespace tagspin
