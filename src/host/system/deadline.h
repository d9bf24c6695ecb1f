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
  // Milliseconds still to go, 0 once it has passed.
  std::int64_t remainingMs() const;
  bool passed() const { return remainingMs() == 0; }
  std::int64_t atMs() const { return atMs_; }

 private:
  explicit Deadline(std::int64_t atMs) : atMs_(atMs) {}
  std::int64_t atMs_;
};

// The deadline of a wait on others that take turns: stepMs from when the wait began, starting
// again from the moment it is renewed (what is waited for moved on), but never past the last
// moment, mostMs from the beginning (no earlier than the first step's end).
class RenewableDeadline {
 public:
  static RenewableDeadline after(std::int64_t stepMs, std::int64_t mostMs) {
    return RenewableDeadline(stepMs, Deadline::after(stepMs),
                             Deadline::after(mostMs < stepMs ? stepMs : mostMs));
  }
  // The moment the wait gives up, as things stand.
  Deadline current() const { return last_.atMs() < step_.atMs() ? last_ : step_; }
  bool passed() const { return current().passed(); }
  // The step starts again now.
  void renew() { step_ = Deadline::after(stepMs_); }
  // Whether the step ran out (rather than only the last moment came): what was waited for
  // stood still for a whole step.
  bool stepRanOut() const { return step_.passed(); }

 private:
  RenewableDeadline(std::int64_t stepMs, Deadline step, Deadline last)
      : stepMs_(stepMs), step_(step), last_(last) {}
  std::int64_t stepMs_;
  Deadline step_;
  Deadline last_;
};

// Sleeps ms milliseconds (to the end, also when a signal comes in between).
void sleepMs(std::int64_t ms);

}  // namespace tagspin::host
