/*
 * Has a child process open a path and take one lock on it without waiting, so a conflicting lock
 * makes the attempt fail at once.
 */
#include "test_support/lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tagspin::testing {
namespace {

bool take(int fd, LockKind kind) {
  // Start and length stay zero, which covers the whole file however far it grows.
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

LockHolder::LockHolder(const std::string& path, LockKind kind)
    : child_([&] {
        int fd = ::open(path.c_str(), O_RDWR);
        // A write lock through fcntl needs a descriptor open for writing, so here only the read
        // and flock kinds can succeed.
        if (fd < 0) fd = ::open(path.c_str(), O_RDONLY);  // a directory
        return fd >= 0 && take(fd, kind);
      }) {}

}  // namespace tagspin::testing
