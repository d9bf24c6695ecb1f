#include "host/turn/stale_files.h"

#include "host/system/descriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

namespace tagspin::host {
namespace {

// A run writes its temporary file and renames it within moments; one whose process is gone
// and that nothing has written to this long is a killed run's leftover. Both must hold: a
// process id says nothing across hosts or containers that share the directory, and a run
// stopped with Ctrl-Z for an hour is still alive and still finishes.
constexpr std::int64_t kStaleTemporarySeconds = 10 * 60;

constexpr std::size_t kMostHexDigits = 16;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string temporaryName(pid_t process, int attempt) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[80];
  std::snprintf(name, sizeof name, "%.*s%ld-%lx%x", static_cast<int>(kTemporaryPrefix.size()),
                kTemporaryPrefix.data(), static_cast<long>(process),
                static_cast<unsigned long>(now.tv_nsec), static_cast<unsigned>(attempt));
  return name;
}

pid_t temporaryNameProcess(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  std::size_t i = 0;
  std::int64_t pid = 0;
  while (i < name.size() && isDigit(name[i])) {
    pid = pid * 10 + (name[i] - '0');
    if (pid > std::numeric_limits<pid_t>::max()) return 0;
    ++i;
  }
  if (i == 0 || name[0] == '0' || i >= name.size() || name[i] != '-') return 0;
  const std::string_view hex = name.substr(i + 1);
  if (hex.empty() || hex.size() > kMostHexDigits) return 0;
  for (char c : hex) {
    if (!isLowerHex(c)) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool isStaleTemporary(const struct stat& st, uid_t user, bool processGone, std::int64_t now) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == user && processGone &&
         now - static_cast<std::int64_t>(st.st_mtim.tv_sec) > kStaleTemporarySeconds;
}

void sweepStaleTemporaryFiles(int directory, const std::vector<std::string>* listed) {
  std::vector<std::string> names;
  if (listed == nullptr) {
    Fd listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.isOpen() || listEntries(listing.get(), &names) != 0) return;
    listed = &names;
  }
  // Who the run is, and the clock, are asked only once a name of the form is met.
  uid_t user = 0;
  pid_t self = 0;
  struct timespec now = {};
  bool clockRead = false;
  for (const std::string& name : *listed) {
    const pid_t pid = temporaryNameProcess(name);
    if (pid == 0) continue;
    if (self == 0) {
      user = ::geteuid();
      self = ::getpid();
    }
    if (pid == self) continue;
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A process of another user answers EPERM: it is there all the same.
    const bool gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (!clockRead) clockRead = ::clock_gettime(CLOCK_REALTIME, &now) == 0;
    if (clockRead && isStaleTemporary(st, user, gone, now.tv_sec)) {
      (void)::unlinkat(directory, name.c_str(), 0);
    }
  }
}

}  // namespace tagspin::host
