#include "host/turn/turn_stop.h"

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/system/posix_locks.h"
#include "host/turn/directory_turn.h"
#include "host/turn/turn_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tagspin::host {
namespace {

// How long the stop handler waits to have the turn back once the process goes on.
constexpr int kRetakeMilliseconds = 5000;

}  // namespace

StopRecord stopRecord;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop handler may only touch lock-free atomics");

void clearStopRecord() {
  stopRecord.fd.store(-1);
  stopRecord.directory.store(-1);
  stopRecord.givenBack.store(false);
  stopRecord.lost.store(false);
  stopRecord.moved.store(false);
}

void giveTurnBackForStop() {
  const int fd = stopRecord.fd.load();
  if (fd < 0 || stopRecord.givenBack.load()) return;
  releaseLock(fd);
  stopRecord.givenBack.store(true);
}

bool retakeTurnAfterStop() {
  const int fd = stopRecord.fd.load();
  const int directory = stopRecord.directory.load();
  if (fd < 0 || !stopRecord.givenBack.load()) return true;
  stopRecord.givenBack.store(false);
  // Its own bound, which no passing of the turn moves.
  const RenewableDeadline deadline =
      RenewableDeadline::after(kRetakeMilliseconds, kRetakeMilliseconds);
  struct stat held;
  bool had = takeWriteLock(fd, deadline.current(), sameHolder) == 0 && ::fstat(fd, &held) == 0 &&
             stillTheTurnFile(directory, held);
  if (!had) {
    // A run that had the turn meanwhile took its file away as it let go: the turn is on the
    // file that took its place, and the descriptor comes to stand for that one.
    releaseLock(fd);
    struct stat dirStatus;
    Fd fresh;
    had = ::fstat(directory, &dirStatus) == 0 &&
          waitForTurn(directory, dirStatus, {::geteuid(), ::getegid()}, deadline, &fresh) == 0 &&
          ::dup3(fresh.get(), fd, O_CLOEXEC) == fd;
    stopRecord.fd.store(fd);
    stopRecord.moved.store(true);
  }
  stopRecord.lost.store(!had);
  return had;
}

}  // namespace tagspin::host
