// A lock on a file held by another process, as another program on the board would hold it.
#pragma once

#include <sys/types.h>

#include <string>

namespace tagspin::testing {

enum class LockKind { kPosixWrite, kPosixRead, kOfdWrite, kOfdRead, kFlockExclusive, kFlockShared };

// A child process that takes the lock on path and holds it until the object goes away.
class LockHolder {
 public:
  LockHolder(const std::string& path, LockKind kind);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Whether the child took the lock.
  bool locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

}  // namespace tagspin::testing
