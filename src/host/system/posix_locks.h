// The record locks of open files: the one lock that keeps a run off a file, and the lock a run
// takes for its turn.
#pragma once

#include "host/system/deadline.h"
#include "host/system/status.h"

#include <sys/stat.h>

namespace tagspin::host {

// Whether another process holds a write lock (an fcntl record lock or an open file
// description's lock) on some byte of the open file. Only a process that opened the file for
// writing can hold one, so no mere reader can keep a run off a file; read locks and flock locks
// never count. Only asks the kernel: it never takes a lock, not even for a moment.
bool writeLockHeldElsewhere(int fd);

// What the kernel's list of locks (/proc/locks) shows of a file: a record lock held on it (a
// process's or an open file description's, for reading or for writing, none still waiting),
// which keeps a write lock out; none; or nothing for now (the list could not be read this
// time: no descriptor left, a failed read). A host that shows no list at all shows no lock.
enum class LockListing { kLocked, kUnlocked, kUnknown };

// The listing of the file of that status. Needs no descriptor of the file, so it answers for a
// file this process may not open. Async-signal-safe.
LockListing recordLockListing(const struct stat& file);

// Takes a write lock of the open file description on the whole file (the fd must be open for
// writing), trying again with pauses that grow to about 8 ms, spread at random, until the
// deadline: 0, EAGAIN when another still holds it then, ESTALE as soon as worthWaiting (when
// given, with context) says the file is no longer worth it, or the errno of a lock the file
// system refuses. Async-signal-safe when worthWaiting is.
[[nodiscard]] Errno takeWriteLock(int fd, Deadline deadline,
                                  bool (*worthWaiting)(int fd, const void* context) = nullptr,
                                  const void* context = nullptr);

// Lets go of the lock the open file description holds on the file. Async-signal-safe.
void releaseLock(int fd);

}  // namespace tagspin::host
