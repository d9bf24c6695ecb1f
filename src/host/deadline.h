// The one clock the host layer waits by: the monotonic clock, which no change of the host's
// time of day moves, and a deadline on it.
#pragma once

#include <cstdint>

namespace tagspin::host {

// Milliseconds on the monotonic clock since some fixed moment.
std::int64_t monotonicMs();

// A moment that many milliseconds from when it was made; it never moves once made, so
// nothing that happens while waiting (another run's rename, a signal) restarts the wait.
class Deadline {
 public:
  // The moment ms from now (a negative ms is already past).
  static Deadline after(std::int64_t ms) { return Deadline(monotonicMs() + ms); }
  // The moment at the given reading of monotonicMs().
  static Deadline at(std::int64_t ms) { return Deadline(ms); }
  // Milliseconds still to go, 0 once it has passed.
  std::int64_t remainingMs() const;
  bool passed() const { return remainingMs() == 0; }
  std::int64_t atMs() const { return atMs_; }
  // The earlier of the two.
  Deadline earlier(Deadline other) const { return other.atMs_ < atMs_ ? other : *this; }

 private:
  explicit Deadline(std::int64_t atMs) : atMs_(atMs) {}
  std::int64_t atMs_;
};

// Sleeps ms milliseconds (to the end, also when a signal comes in between).
void sleepMs(std::int64_t ms);

}  // namespace tagspin::host
