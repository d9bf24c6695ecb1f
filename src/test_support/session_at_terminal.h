// What the host layer's tests of a terminal session share: the session runs in a process the
// vterm harness starts (Launch::entry), tells the test where it is through a rendezvous, and
// waits for the terminal by a clock that the test scripts, so no test races the clock.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/system/descriptor.h"
#include "host/terminal/terminal_clock.h"
#include "test_support/terminal_modes.h"
#include "test_support/vterm_harness.h"

namespace tagspin::testing {

// One-byte messages between the test and the process it started (a pipe made before the
// start, so both sides hold it).
class Rendezvous {
 public:
  Rendezvous();
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;
  // Sends one byte.
  void send() const;
  // Takes one byte, waiting as long as it takes; a signal's handler does not end the wait.
  void receive() const;
  // True when a byte is waiting.
  bool ready() const;

 private:
  host::Fd reader_;
  host::Fd writer_;
};

// A session's clock whose time passes only as the test's script says. Each wait for input
// that may last (ms > 0) takes the next step of the script: kPass ends it unanswered with the
// clock moved on by the step's ms; kTell sends on told, then waits as kAwait does; kAwait lasts
// until input comes, however long the machine takes (bounded at a minute). Input already there
// ends any wait at once; a script run out goes on with kAwait.
class ScriptedClock : public host::TerminalClock {
 public:
  struct Step {
    enum { kPass, kTell, kAwait } kind;
    std::int64_t ms = 0;
  };
  ScriptedClock(std::vector<Step> script, const Rendezvous& told);
  std::int64_t nowMs() override { return now_; }
  bool awaitInput(int fd, std::int64_t ms) override;
  // The ms of every wait asked for, in order.
  const std::vector<std::int64_t>& asked() const { return asked_; }

 private:
  std::deque<Step> script_;
  const Rendezvous& told_;
  std::int64_t now_ = 100000;
  std::vector<std::int64_t> asked_;
};

}  // namespace tagspin::testing
