#include "host/directory_turn.h"

#include "host/descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace tagspin::host {
namespace {

// The directory lock: the kernel lets it go when the descriptor closes, at the latest when
// the process ends, however it ends, so a killed run never leaves the directory locked.
class HeldDirectory : public DirectoryLock {
 public:
  explicit HeldDirectory(int fd) : fd_(fd) {}
  ~HeldDirectory() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

Errno takeDirectoryTurn(Patience patience, std::unique_ptr<DirectoryLock>* lock) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastErrno();
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  auto since = [](const struct timespec& then) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
  };
  // Each run that gets through renames its position file into the directory, which changes
  // it; a directory that stays as it is means that its holder is stuck.
  struct stat seen = {};
  (void)::fstat(fd, &seen);
  struct timespec lastChange = start;
  // Pauses grow from 1 ms to about 16 ms and are spread at random, so that runs which all
  // started at once do not all ask again at the same moment while the directory stands idle.
  std::minstd_rand spread(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(start.tv_nsec));
  long pauseNs = 1000 * 1000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *lock = std::make_unique<HeldDirectory>(fd);
      return 0;
    }
    Errno e = lastErrno();
    if (e == EINTR) continue;
    struct stat now;
    if (::fstat(fd, &now) == 0 &&
        (now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != seen.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != seen.st_ctim.tv_nsec)) {
      seen = now;
      ::clock_gettime(CLOCK_MONOTONIC, &lastChange);
    }
    if (e != EWOULDBLOCK || since(lastChange) >= patience.stillMilliseconds ||
        since(start) >= patience.mostMilliseconds) {
      ::close(fd);
      return e == EWOULDBLOCK ? EAGAIN : e;
    }
    long ns = pauseNs / 2 + static_cast<long>(spread() % static_cast<unsigned long>(pauseNs));
    struct timespec pause = {0, ns};
    ::nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 16L * 1000 * 1000);
  }
}

}  // namespace tagspin::host
