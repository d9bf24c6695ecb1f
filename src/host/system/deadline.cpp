#include "host/system/deadline.h"

#include <time.h>

#include <cerrno>

namespace tagspin::host {

std::int64_t monotonicMs() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::int64_t Deadline::remainingMs() const {
  std::int64_t left = atMs_ - monotonicMs();
  return left > 0 ? left : 0;
}

void sleepMs(std::int64_t ms) {
  if (ms <= 0) return;
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace tagspin::host
