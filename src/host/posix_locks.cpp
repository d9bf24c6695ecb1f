#include "host/posix_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace tagspin::host {
namespace {

// flock locks do not show through F_OFD_GETLK; the kernel lists them in /proc/locks.
bool flockHeldElsewhere(const struct stat& st, bool forWriting) {
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::string_view all(text);
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    // "N: FLOCK  ADVISORY  WRITE pid maj:min:ino start end"; "N: -> ..." lines are waiters.
    std::string_view fields[6];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 6 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields[count++] = line.substr(start, i - start);
    }
    if (count < 6 || fields[1] != "FLOCK" || fields[5] != wanted) continue;
    if (forWriting || fields[3] == "WRITE") return true;
  }
  return false;
}

}  // namespace

bool lockHeldElsewhere(int fd, bool forWriting) {
  struct flock probe = {};
  probe.l_type = forWriting ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return flockHeldElsewhere(st, forWriting);
}

}  // namespace tagspin::host
