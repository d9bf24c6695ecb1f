/*
 * Turns an age, a given moment or "now" into the pair of timespecs utimensat takes, access time
 * first, and stamps both times without following a link.
 */
#include "test_support/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace tagspin::testing {
namespace {

bool setTimes(const std::string& path, const timespec* times) {
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool ageEntry(const std::string& path, long seconds) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // Dropping the nanoseconds only makes the entry older: at 1000.7 with 60 seconds asked, it gets
  // 940.0.
  const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
  return setTimes(path, times);
}

bool setEntryTimes(const std::string& path, const host::Timestamp& when) {
  const timespec at{static_cast<time_t>(when.seconds), static_cast<long>(when.nanoseconds)};
  const timespec times[2] = {at, at};
  return setTimes(path, times);
}

bool touchEntry(const std::string& path) { return setTimes(path, nullptr); }

}  // namespace tagspin::testing
