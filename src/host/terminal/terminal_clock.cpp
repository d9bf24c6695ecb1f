#include "host/terminal/terminal_clock.h"

#include <poll.h>

#include <cerrno>

#include "host/system/deadline.h"

namespace tagspin::host {

namespace {

class HostTerminalClock : public TerminalClock {
 public:
  std::int64_t nowMs() override { return monotonicMs(); }

  bool awaitInput(int fd, std::int64_t ms) override {
    // A signal that cuts the wait short does not make it longer.
    const Deadline deadline = Deadline::after(ms);
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(deadline.remainingMs()));
      if (ready < 0 && errno == EINTR) continue;
      return ready > 0;
    }
  }
};

}  // namespace

TerminalClock& hostTerminalClock() {
  // Keeps nothing: every call asks the host afresh.
  static HostTerminalClock clock;
  return clock;
}

}  // namespace tagspin::host
