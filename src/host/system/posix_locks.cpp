#include "host/system/posix_locks.h"

#include "host/system/descriptor.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tagspin::host {
namespace {

struct flock wholeFile(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: from the start to whatever the end becomes
  return lock;
}

// Reads a number in the base from text at *at, up to the stop character or the end; false when
// there is no digit or another character comes first (a field holds no space, so the last
// number of one ends only at its end).
bool readNumber(const char* text, std::size_t length, std::size_t* at, unsigned base, char stop,
                std::uint64_t* value) {
  const char* begin = text + *at;
  const void* found = std::memchr(begin, stop, length - *at);
  const char* end = found != nullptr ? static_cast<const char*>(found) : text + length;
  const auto [past, error] = std::from_chars(begin, end, *value, static_cast<int>(base));
  if (error != std::errc() || past != end || past == begin) return false;
  *at = static_cast<std::size_t>(past - text);
  return true;
}

// Whether a line of the kernel's list of locks ("1: OFDLCK ADVISORY WRITE -1 08:02:1234 0 EOF")
// is a record lock held (not waited for: "1: -> POSIX ...") on the file.
bool lineHoldsLockOn(const char* line, std::size_t length, const struct stat& file) {
  const char* fields[6];
  std::size_t lengths[6];
  std::size_t count = 0;
  for (std::size_t i = 0; i < length && count < 6;) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    fields[count] = line + i;
    std::size_t start = i;
    while (i < length && line[i] != ' ') ++i;
    lengths[count++] = i - start;
  }
  if (count < 6) return false;
  const std::string_view kind(fields[1], lengths[1]);
  if (kind != "POSIX" && kind != "OFDLCK") return false;
  std::size_t at = 0;
  std::uint64_t devMajor = 0, devMinor = 0, inode = 0;
  const char* where = fields[5];
  const std::size_t whereLength = lengths[5];
  if (!readNumber(where, whereLength, &at, 16, ':', &devMajor) || at++ >= whereLength ||
      !readNumber(where, whereLength, &at, 16, ':', &devMinor) || at++ >= whereLength ||
      !readNumber(where, whereLength, &at, 10, ' ', &inode)) {
    return false;
  }
  return devMajor == major(file.st_dev) && devMinor == minor(file.st_dev) &&
         inode == static_cast<std::uint64_t>(file.st_ino);
}

}  // namespace

LockListing recordLockListing(const struct stat& file) {
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const bool none = errno == ENOENT || errno == EACCES || errno == EPERM;
    return none ? LockListing::kUnlocked : LockListing::kUnknown;
  }
  char buffer[4096];
  char line[256];
  std::size_t length = 0;
  bool overlong = false;
  bool found = false;
  bool failed = false;
  while (!found) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      if (buffer[i] != '\n') {
        if (length < sizeof line) {
          line[length++] = buffer[i];
        } else {
          overlong = true;
        }
        continue;
      }
      found = !overlong && lineHoldsLockOn(line, length, file);
      length = 0;
      overlong = false;
    }
  }
  ::close(fd);
  if (found) return LockListing::kLocked;
  return failed ? LockListing::kUnknown : LockListing::kUnlocked;
}

bool writeLockHeldElsewhere(int fd) {
  // A read lock is what a write lock keeps out, so the kernel answers with a write lock only.
  // The open file description's query sees the classic record locks of other processes too.
  struct flock probe = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

Errno takeWriteLock(int fd, Deadline deadline, bool (*worthWaiting)(int fd, const void* context),
                    const void* context) {
  // Pauses grow from 1 ms to 8 ms and are spread by a small generator of the process's own, so that
  // runs which all started at once do not all ask again at the same moment.
  // Seeded only once the lock is found taken: a lock had at once costs no look at the process.
  std::uint32_t spread = 0;
  std::int64_t pauseUs = 1000;
  for (;;) {
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    const Errno e = lastErrno();
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EACCES) return e;
    const std::int64_t leftMs = deadline.remainingMs();
    if (leftMs == 0) return EAGAIN;
    if (worthWaiting != nullptr && !worthWaiting(fd, context)) return ESTALE;
    if (spread == 0) spread = static_cast<std::uint32_t>(::getpid()) * 2654435761u | 1u;
    spread ^= spread << 13;
    spread ^= spread >> 17;
    spread ^= spread << 5;
    const std::int64_t us = pauseUs / 2 + static_cast<std::int64_t>(spread % pauseUs);
    sleepMs(std::min<std::int64_t>(leftMs, std::max<std::int64_t>(1, us / 1000)));
    pauseUs = std::min<std::int64_t>(pauseUs * 2, 8 * 1000);
  }
}

void releaseLock(int fd) {
  struct flock lock = wholeFile(F_UNLCK);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && errno == EINTR) {
  }
}

}  // namespace tagspin::host
