// The time a terminal session keeps: how long it waits for the terminal to answer. The
// program waits by the host's monotonic clock; a test stands in for it, so that no answer is
// ever raced against real time.
#pragma once

#include <cstdint>

namespace tagspin::host {

class TerminalClock {
 public:
  virtual ~TerminalClock() = default;
  // Milliseconds since some fixed moment; never goes back.
  virtual std::int64_t nowMs() = 0;
  // Waits until fd has input to read, at most ms (0: only looks); true when it has.
  virtual bool awaitInput(int fd, std::int64_t ms) = 0;
};

// The host's clock: monotonicMs() and poll().
TerminalClock& hostTerminalClock();

}  // namespace tagspin::host
