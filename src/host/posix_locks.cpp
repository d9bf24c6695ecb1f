#include "host/posix_locks.h"

#include "host/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tagspin::host {
namespace {

struct flock wholeFile(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // l_start and l_len 0: from the start to whatever the end becomes
  return lock;
}

}  // namespace

bool writeLockHeldElsewhere(int fd) {
  // A read lock is what a write lock keeps out, so the kernel answers with a write lock only.
  // The open file description's query sees the classic record locks of other processes too.
  struct flock probe = wholeFile(F_RDLCK);
  return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

Errno takeWriteLock(int fd, Deadline deadline, bool (*worthWaiting)(int fd)) {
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
    if (worthWaiting != nullptr && !worthWaiting(fd)) return ESTALE;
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
