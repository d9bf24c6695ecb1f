#include "host/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace tagspin::host {
namespace {

// A run writes its temporary file and renames it within moments: one untouched this long is a
// killed run's leftover.
constexpr time_t kStaleTemporarySeconds = 10 * 60;

}  // namespace

std::string temporaryName(int attempt) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[80];
  std::snprintf(name, sizeof name, "%.*s%ld-%lx%x", static_cast<int>(kTemporaryPrefix.size()),
                kTemporaryPrefix.data(), static_cast<long>(::getpid()),
                static_cast<unsigned long>(now.tv_nsec), static_cast<unsigned>(attempt));
  return name;
}

bool removedIfStale(int directory, const char* name) {
  if (!std::string_view(name).starts_with(kTemporaryPrefix)) return false;
  struct stat st;
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec <= kStaleTemporarySeconds) return false;
  return ::unlinkat(directory, name, 0) == 0;
}

}  // namespace tagspin::host
