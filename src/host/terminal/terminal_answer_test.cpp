// The answer to the cursor question at an emulated terminal: found among the keys typed around
// it, which stay in their order; awaited at the end of the run while its window lasts, and not
// after. The session runs in a process of its own and waits by a clock the test scripts, so
// the emulator's answer is released from the point where the session waits for it.
#include <termios.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <vector>

#include "host/terminal/terminal.h"
#include "test_support/files.h"
#include "test_support/session_at_terminal.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::expectTerminalAsFound;
using testing::Launch;
using testing::Rendezvous;
using testing::ScriptedClock;
using testing::TempDir;
using testing::TerminalHarness;
using Step = ScriptedClock::Step;

// The exit status of a session whose waits were not the ones expected.
constexpr int kOtherWaits = 10;

class AnswerTest : public ::testing::Test {
 protected:
  void skipWithoutInputInjection() {
    if (!TerminalHarness::inputInjectionAllowed()) {
      GTEST_SKIP() << "this kernel does not let a process put bytes into its terminal's input "
                      "(TIOCSTI refused; see the dev.tty.legacy_tiocsti sysctl)";
    }
  }

  // Starts a session that asks, waits by a clock following script and gives the terminal back;
  // it ends with kOtherWaits unless its first waits asked for the ms of firstWaits.
  void startSession(std::vector<Step> script, std::vector<std::int64_t> firstWaits) {
    terminal.placeCursor(10, 5);
    before = terminal.modes();
    terminal.holdAnswers(true);
    Launch launch;
    launch.entry = [this, script, firstWaits] {
      ScriptedClock clock(script, waiting);
      auto session = host::TerminalSession::open(clock);
      session->finish();
      const auto& asked = clock.asked();
      const bool expected = asked.size() >= firstWaits.size() &&
                            std::equal(firstWaits.begin(), firstWaits.end(), asked.begin());
      return expected ? 0 : kOtherWaits;
    };
    terminal.start(dir.path(), {}, launch);
  }

  // Passes output on until the session waits for its answer, the question seen.
  bool untilWaiting() {
    return terminal.pumpUntil(
        [&] { return waiting.ready() && terminal.output().find("\x1b[6n") != std::string::npos; },
        30000);
  }

  TempDir dir;
  TerminalHarness terminal;
  Rendezvous waiting;
  termios before{};
};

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

class AnswerAmongKeys : public AnswerTest, public ::testing::WithParamInterface<AroundCase> {};

TEST_P(AnswerAmongKeys, IsFoundAndTheKeysStayInTheirOrder) {
  const AroundCase& c = GetParam();
  // Bytes read before the answer can only go back through the kernel.
  if (*c.before != '\0') skipWithoutInputInjection();
  if (IsSkipped()) return;
  startSession({{Step::kTell}}, {200});
  ASSERT_TRUE(untilWaiting()) << terminal.output();
  terminal.type(c.before);
  // In one write with the answer: typed later, a key could arrive between the run's last look
  // at the input and its handing back of what came before the answer, and so before those.
  terminal.releaseAnswersThenType(c.after);
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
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

// The answer has not come in the question's 200 ms; the run ends some time after the question
// and awaits the answer then while the 1 s after the question lasts: at the last millisecond,
// but no longer at 1000.
struct LateCase {
  const char* name;
  std::int64_t endsAfterMs;  // the run's end, counted from the question
  const char* typedMeanwhile;
  const char* kept;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateAnswer : public AnswerTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswer, IsTakenOutWhileItsWindowLasts) {
  const LateCase& c = GetParam();
  if (*c.typedMeanwhile != '\0') skipWithoutInputInjection();
  if (IsSkipped()) return;
  startSession({{Step::kPass, c.endsAfterMs}, {Step::kTell}}, {200, 1000 - c.endsAfterMs});
  ASSERT_TRUE(untilWaiting()) << terminal.output();
  terminal.type(c.typedMeanwhile);
  terminal.holdAnswers(false);
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
  expectTerminalAsFound(terminal, before);
  EXPECT_EQ(terminal.takeInput(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Input, LateAnswer,
                         ::testing::Values(LateCase{"Alone", 200, "", ""},
                                           LateCase{"AfterTypedKeys", 200, "cd /tmp\r",
                                                    "cd /tmp\n"},
                                           LateCase{"AtTheWindowsLastMillisecond", 999, "", ""}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(AnswerTest, LateAnswerIsNotAwaitedOnceItsWindowIsOver) {
  // The second wait only looks (0 ms): the run ends without waiting.
  startSession({{Step::kPass, 1000}, {Step::kTell}}, {200, 0});
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
  EXPECT_FALSE(waiting.ready()) << "the run waited for the answer after its window";
  expectTerminalAsFound(terminal, before);
}

}  // namespace
}  // namespace tagspin
