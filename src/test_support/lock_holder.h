// A lock on a file held by another process, as another program on the board would hold it.
#pragma once

#include <string>

#include "test_support/child_process.h"

namespace tagspin::testing {

enum class LockKind { kPosixWrite, kPosixRead, kOfdWrite, kOfdRead, kFlockExclusive, kFlockShared };

// A child process that takes the lock on path and holds it until the object goes away.
class LockHolder {
 public:
  LockHolder(const std::string& path, LockKind kind);

  // Whether the child took the lock.
  bool locked() const { return child_.held(); }

 private:
  HoldingChild child_;
};

}  // namespace tagspin::testing
