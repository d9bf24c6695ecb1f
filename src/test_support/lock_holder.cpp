#include "test_support/lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "test_support/child_process.h"

namespace tagspin::testing {
namespace {

bool take(int fd, LockKind kind) {
  struct flock lock = {};
  lock.l_whence = SEEK_SET;
  switch (kind) {
    case LockKind::kPosixWrite:
    case LockKind::kPosixRead:
      lock.l_type = kind == LockKind::kPosixWrite ? F_WRLCK : F_RDLCK;
      return ::fcntl(fd, F_SETLK, &lock) == 0;
    case LockKind::kOfdWrite:
    case LockKind::kOfdRead:
      lock.l_type = kind == LockKind::kOfdWrite ? F_WRLCK : F_RDLCK;
      return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    case LockKind::kFlockExclusive:
      return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    case LockKind::kFlockShared:
      return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  }
  return false;
}

}  // namespace

LockHolder::LockHolder(const std::string& path, LockKind kind) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return;
  child_ = ::fork();
  if (child_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY);  // a directory
    char answer = fd >= 0 && take(fd, kind) ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns when the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char answer = 0;
  locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
  ::close(ready[0]);
}

LockHolder::~LockHolder() {
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) waitForExit(child_);
}

}  // namespace tagspin::testing
