#include "host/turn/turn_wait.h"

#include "host/system/posix_locks.h"
#include "host/turn/turn_file_fitness.h"
#include "host/turn/turn_stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace tagspin::host {
namespace {

// How long a turn file this user may not open may stay so, unchanged, before it is taken for
// one no run can use: one that is being made gets its mode from its maker at once.
constexpr std::int64_t kUnopenableMilliseconds = 200;

// What openTurnFile answers when the entry went or changed between the look and the open (the
// holder before let go): worth another try.
constexpr int kTurnFileChanged = -2;

// What openTurnFile saw and did besides the descriptor it gives.
struct TurnFileOpening {
  bool made = false;  // the file was made anew, asking for the mode asked
  mode_t asked = 0;
  bool looked = false;  // an existing entry was looked at, and entry tells what was seen
  struct stat entry = {};
};

// Opens the turn file for writing, made anew when there is none: -1 with errno as open leaves
// it, or with EEXIST for an entry of that name that is no fit turn file as modes judges it; or
// kTurnFileChanged. An existing entry is looked at before it is opened, so nothing but a plain
// file is ever opened.
int openTurnFile(int directory, const struct stat& dirStatus, gid_t ownGroup, ModeKeeping* modes,
                 TurnFileOpening* opening) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const gid_t group = (dirStatus.st_mode & S_ISGID) != 0 ? dirStatus.st_gid : ownGroup;
  opening->asked = turnFileMode(dirStatus, group);
  int fd = ::openat(directory, kTurnFileName, kFlags | O_CREAT | O_EXCL, opening->asked);
  opening->made = fd >= 0;
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat* entry = &opening->entry;
  if (::fstatat(directory, kTurnFileName, entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kTurnFileChanged : -1;
  }
  // A file its holder is taking away as it lets go can still be found by its name with no link
  // left: it is on its way out, not unfit, and taking its name away would take the next
  // holder's file instead.
  if (entry->st_nlink == 0) return kTurnFileChanged;
  opening->looked = true;
  if (!modes->fit(*entry, dirStatus, directory)) {
    errno = EEXIST;
    return -1;
  }
  fd = ::openat(directory, kTurnFileName, kFlags);
  return fd < 0 && (errno == ENOENT || errno == ELOOP) ? kTurnFileChanged : fd;
}

// A turn file this user may not open, as first seen so, and when: it is set aside once it has
// stayed so, unchanged, for kUnopenableMilliseconds, and kUnlistedLooks looks at the kernel's
// list of locks have found no lock on it (the list is read in pieces, and one that changes
// meanwhile can leave a lock out of one look; one found stays found).
struct Unopenable {
  static constexpr int kUnlistedLooks = 3;
  bool seen = false;
  bool held = false;  // a lock was found on it: the turn of another who may open it
  int unlisted = 0;   // looks that found no lock on it
  struct stat entry = {};
  std::int64_t sinceMs = 0;
  // Whether the entry, which this user may not open, has stayed so long enough.
  bool lasted(const struct stat& now) {
    if (!seen || !sameUnchanged(entry, now)) {
      seen = true;
      held = false;
      unlisted = 0;
      entry = now;
      sinceMs = monotonicMs();
      return false;
    }
    return monotonicMs() - sinceMs >= kUnopenableMilliseconds;
  }
  // Whether it is held by no one, as far as the looks so far tell.
  bool unheld() {
    if (held) return false;
    const LockListing listing = recordLockListing(entry);
    held = listing == LockListing::kLocked;
    if (listing == LockListing::kUnlocked) ++unlisted;
    return unlisted >= kUnlistedLooks;
  }
};

}  // namespace

bool stillTheTurnFile(int directory, const struct stat& held) {
  struct stat named;
  return ::fstatat(directory, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool sameHolder(int fd, const void* first) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  if (st.st_nlink == 0) return false;
  const auto* seen = static_cast<const struct stat*>(first);
  return seen == nullptr ||
         (st.st_ctim.tv_sec == seen->st_ctim.tv_sec && st.st_ctim.tv_nsec == seen->st_ctim.tv_nsec);
}

Errno waitForTurn(int directory, const struct stat& dirStatus, TurnUser who,
                  RenewableDeadline deadline, Fd* held, struct stat* heldStatus) {
  // Each pass tries at least once, however short the wait; one that met a file on its way out
  // tries again at once, one that must wait for another to act pauses first.
  // A few tries at once are allowed past the deadline, so that a planted file taken away or a
  // turn file on its way out does not cost a short wait its only try.
  constexpr int kQuickTries = 8;
  Unopenable unopenable;
  ModeKeeping modes;
  const auto mayWriteDirectory = [directory] {
    return ::faccessat(directory, ".", W_OK, AT_EACCESS) == 0;
  };
  // An entry that must be set aside and cannot be: why there is no turn for this user.
  const auto keptAside = [&] { return mayWriteDirectory() ? EEXIST : EACCES; };
  for (int quick = 0, pause = 0;; pause = 0) {
    if (pause != 0 || quick++ >= kQuickTries) {
      if (deadline.passed()) return deadline.stepRanOut() ? EAGAIN : ETIMEDOUT;
      if (pause != 0) sleepMs(1);
    }
    TurnFileOpening opening;
    const int opened = openTurnFile(directory, dirStatus, who.group, &modes, &opening);
    const struct stat& entry = opening.entry;
    if (opened == kTurnFileChanged) continue;
    Fd fd(opened);
    if (!fd.isOpen()) {
      const Errno e = lastErrno();
      pause = 1;
      if (e == EINTR || e == EWOULDBLOCK) continue;
      if (e == EEXIST) {
        if (!setAside(directory, entry)) return keptAside();
        continue;
      }
      if (e == EACCES && mayWriteDirectory()) {
        // A turn file this user may not write: one just made and not yet given its mode, which
        // its maker does next; one another holds who may (a directory's owner who is no member
        // of its group), which is waited for like any; or one no run of this user can use,
        // which goes once it has stayed so a while, held by no one.
        if (!opening.looked) continue;
        if (unopenable.held && !sameUnchanged(entry, unopenable.entry)) {
          deadline.renew();  // taken away or marked: the turn passed
        }
        if (unopenable.lasted(entry) && unopenable.unheld() && !setAside(directory, entry)) {
          return EEXIST;
        }
        continue;
      }
      return e;  // not this user's to hold, or a file system without the turn file
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return lastErrno();
    if (status.st_nlink == 0) continue;  // the holder before took it away as it let go
    if (opening.made) modes.made(status, opening.asked);
    if (turnFileShape(status)) setTurnFileMode(fd.get(), &status, dirStatus, who.user);
    if (!modes.fit(status, dirStatus, directory)) {
      fd.reset();
      if (!setAside(directory, status)) return keptAside();
      continue;
    }
    stopRecord.directory.store(directory);
    stopRecord.fd.store(fd.get());
    const Errno e = takeWriteLock(fd.get(), deadline.current(), sameHolder, &status);
    if (e == ESTALE) {
      deadline.renew();  // its holder let go and took it away: the turn passed
      continue;
    }
    if (e == EAGAIN) return deadline.stepRanOut() ? EAGAIN : ETIMEDOUT;
    if (e != 0) return e;
    // The holder before took the file away as it let go: this lock is then on a file no name
    // leads to any more, and the turn is on the one that took its place.
    if (stillTheTurnFile(directory, status)) {
      // A turn taken on a file that stays tells those waiting on it that the turn passed.
      if (!opening.made) (void)::futimens(fd.get(), nullptr);
      stopRecord.lost.store(false);
      *held = std::move(fd);
      if (heldStatus != nullptr) *heldStatus = status;
      return 0;
    }
    stopRecord.fd.store(-1);
    deadline.renew();
  }
}

}  // namespace tagspin::host
