// Giving the terminal back, at an emulated terminal: a signal that comes while the run is
// giving the terminal back waits until it is back; a signal or Ctrl-Z while the run waits for
// the terminal's answer gives it back; modes changed while the run was stopped are the ones
// given back. The session runs in a process of its own, paused where the test needs it.
#include "host/terminal/terminal_restore.h"

#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "host/terminal/screen_output.h"
#include "host/terminal/terminal.h"
#include "test_support/files.h"
#include "test_support/session_at_terminal.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::expectSameModes;
using testing::expectTerminalAsFound;
using testing::Launch;
using testing::Rendezvous;
using testing::ScriptedClock;
using testing::TempDir;
using testing::TerminalHarness;

class RestoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  TerminalHarness terminal;
  Rendezvous reached;
  Rendezvous release;
};

// The session's side of a pause at one step of the restore. Set in the started process only.
struct Pause {
  host::RestoreStep step;
  const Rendezvous* reached;
  const Rendezvous* release;
};
Pause pause{};

void pauseAtStep(host::RestoreStep step) {
  if (step != pause.step) return;
  pause.reached->send();
  pause.release->receive();
}

struct StepCase {
  const char* name;
  host::RestoreStep step;
  int signalNumber;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SignalDuringRestore : public RestoreTest, public ::testing::WithParamInterface<StepCase> {};

// The session takes the terminal (a key typed ahead: no question), sets the scroll region by
// scrolling once and gives the terminal back, paused at one step while the signal is sent.
TEST_P(SignalDuringRestore, ActsOnlyOnceTheTerminalIsBack) {
  const StepCase& c = GetParam();
  terminal.type("k");
  const termios before = terminal.modes();
  terminal.start(dir.path(), {}, Launch::foregroundJob([this, step = c.step] {
                   auto session = host::TerminalSession::open();
                   session->screen()->scrollTextArea();
                   session->screen()->flush();
                   pause = Pause{step, &reached, &release};
                   host::restoreRecord.restoreStep = pauseAtStep;
                   session->finish();
                   return 0;
                 }));
  ASSERT_TRUE(terminal.pumpUntil([&] { return reached.ready(); }, 30000)) << terminal.output();
  terminal.signal(c.signalNumber);
  release.send();
  if (c.signalNumber == SIGTSTP) {
    // The stop comes after the restore; continued, the run does not take the terminal again.
    ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
    expectSameModes(before, terminal.modes());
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
  terminal.start(dir.path(), {}, Launch::foregroundJob([this] {
                   auto session = host::TerminalSession::open();
                   reached.send();
                   release.receive();
                   session->finish();
                   return 0;
                 }));
  ASSERT_TRUE(terminal.pumpUntil([&] { return reached.ready(); }, 30000)) << terminal.output();
  ASSERT_EQ(terminal.modes().c_lflag & ECHO, 0u);
  // As Ctrl-Z sends it, but by kill: the key would also throw the typed-ahead key away.
  terminal.signal(SIGTSTP);
  ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
  expectSameModes(before, terminal.modes());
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

// The session waits for the terminal's answer, which the emulator holds back: the modes are
// changed and the cursor hidden at that moment.
class WhileAsking : public RestoreTest {
 protected:
  void startAsking(Launch launch) {
    terminal.placeCursor(10, 5);
    before = terminal.modes();
    terminal.holdAnswers(true);
    launch.entry = [this] {
      ScriptedClock clock({{ScriptedClock::Step::kTell}}, reached);
      auto session = host::TerminalSession::open(clock);
      session->finish();
      return 0;
    };
    terminal.start(dir.path(), {}, launch);
    ASSERT_TRUE(
        terminal.pumpUntil([&] { return reached.ready() && !terminal.cursorVisible(); }, 30000))
        << terminal.output();
    ASSERT_EQ(terminal.modes().c_lflag & ECHO, 0u) << "the run has not changed the modes yet";
  }

  termios before{};
};

struct SignalCase {
  const char* name;
  int signalNumber;
  bool typed;  // sent as the interrupt or quit key rather than by kill
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalWhileAsking : public WhileAsking, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWhileAsking, GivesTheTerminalBackAndEndsWithTheSignal) {
  const SignalCase& c = GetParam();
  startAsking(Launch{});
  if (IsSkipped() || HasFatalFailure()) return;
  if (c.typed) {
    terminal.type(c.signalNumber == SIGINT ? "\x03" : "\x1c");
  } else {
    terminal.signal(c.signalNumber);
  }
  EXPECT_EQ(terminal.wait(30000), 128 + c.signalNumber);
  expectTerminalAsFound(terminal, before);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalWhileAsking,
    ::testing::Values(SignalCase{"InterruptKey", SIGINT, true},
                      SignalCase{"QuitKey", SIGQUIT, true}, SignalCase{"Sigterm", SIGTERM, false},
                      SignalCase{"Sighup", SIGHUP, false}, SignalCase{"Sigusr1", SIGUSR1, false},
                      SignalCase{"Sigalrm", SIGALRM, false}, SignalCase{"Sigxcpu", SIGXCPU, false},
                      SignalCase{"Sigabrt", SIGABRT, false}, SignalCase{"Sigill", SIGILL, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WhileAsking, CtrlZGivesTheTerminalBackAndContinuingTakesItAgain) {
  Launch launch;
  launch.group = Launch::Group::kForegroundJob;
  startAsking(launch);
  if (HasFatalFailure()) return;
  terminal.type("\x1a");
  ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
  expectSameModes(before, terminal.modes());
  // What the run wrote before it stopped may still be on its way through the terminal.
  EXPECT_TRUE(terminal.pumpUntil([&] { return terminal.cursorVisible(); }, 30000));

  terminal.signal(SIGCONT);
  EXPECT_TRUE(terminal.pumpUntil(
      [&] { return (terminal.modes().c_lflag & ECHO) == 0 && !terminal.cursorVisible(); }, 30000))
      << "the run did not take the terminal again";
  terminal.holdAnswers(false);
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), "");
}

}  // namespace
}  // namespace tagspin
