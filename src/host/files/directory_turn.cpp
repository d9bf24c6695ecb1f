#include "host/files/directory_turn.h"

#include "host/files/stale_files.h"
#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/system/posix_locks.h"
#include "host/system/stop_hook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace tagspin::host {
namespace {

// How long the stop handler waits to have the turn back once the process goes on.
constexpr int kRetakeMilliseconds = 5000;

// How long a turn file this user may not open may stay so, unchanged, before it is taken for
// one no run can use: one that is being made gets its mode from its maker at once.
constexpr std::int64_t kUnopenableMilliseconds = 200;

// The turn this process holds or waits for, where the stop handler can find it: it has no
// other way to reach the run's objects. One turn at a time per process.
struct StopRecord {
  std::atomic<int> directory{-1};
  std::atomic<int> fd{-1};
  std::atomic<bool> givenBack{false};
  std::atomic<bool> lost{false};   // given back and not had again: no longer this run's
  std::atomic<bool> moved{false};  // the descriptor came to stand for another turn file
};
StopRecord stopRecord;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop handler may only touch lock-free atomics");

// The write bits a turn file of that group may have: those of the people who may write the
// directory, and no one else. Its owner made it there, so the owner may write it.
mode_t turnFileWriteBits(const struct stat& directory, gid_t fileGroup) {
  mode_t bits = S_IWUSR;
  if ((directory.st_mode & S_IWOTH) != 0) return bits | S_IWGRP | S_IWOTH;
  if ((directory.st_mode & S_IWGRP) != 0 && fileGroup == directory.st_gid) bits |= S_IWGRP;
  return bits;
}

// The mode of a turn file of that group: readable by the same people as may write it, so that
// no one who may not write the directory can open it at all (a read lock of theirs would keep
// out every run's write lock).
mode_t turnFileMode(const struct stat& directory, gid_t fileGroup) {
  // Each class's read bit stands just above its write bit.
  const mode_t write = turnFileWriteBits(directory, fileGroup);
  return write | static_cast<mode_t>(write << 1);
}

// Whether the entry is of the shape a turn file has: a plain file of one name.
bool turnFileShape(const struct stat& file) { return S_ISREG(file.st_mode) && file.st_nlink == 1; }

// Whether the entry may serve as the turn: of the turn file's shape, with a mode that lets no
// one write it who may not write the directory, and, when reading is judged, no one read it
// either.
bool fitTurnFile(const struct stat& file, const struct stat& directory, bool readingJudged) {
  const mode_t judged = S_IWGRP | S_IWOTH | (readingJudged ? S_IRGRP | S_IROTH : 0);
  const mode_t extra =
      file.st_mode & judged & static_cast<mode_t>(~turnFileMode(directory, file.st_gid));
  return turnFileShape(file) && extra == 0;
}

// A turn file of this user's own (of the turn file's shape) gets the owner, group and mode it
// should have: root's goes to the directory's owner and group, so that the owner's own runs
// share it; another user's gets the directory's group where it may write there by that group
// (a first run that was not a member may have left another); a umask may have left the mode
// narrower.
void setTurnFileMode(int fd, struct stat* file, const struct stat& directory, uid_t user) {
  if (file->st_uid != user) return;
  if (user == 0) {
    if ((file->st_uid != directory.st_uid || file->st_gid != directory.st_gid) &&
        ::fchown(fd, directory.st_uid, directory.st_gid) == 0) {
      file->st_uid = directory.st_uid;
      file->st_gid = directory.st_gid;
    }
  } else if ((directory.st_mode & S_IWGRP) != 0 && file->st_gid != directory.st_gid &&
             ::fchown(fd, static_cast<uid_t>(-1), directory.st_gid) == 0) {
    file->st_gid = directory.st_gid;
  }
  const mode_t mode = turnFileMode(directory, file->st_gid);
  if ((file->st_mode & 07777) != mode && ::fchmod(fd, mode) == 0) {
    file->st_mode = (file->st_mode & ~static_cast<mode_t>(07777)) | mode;
  }
}

// Whether the turn file's name still leads to the file held, which is the file of that status
// (an open file stays the same file, so its status once taken says which it is).
// Async-signal-safe.
bool stillTheTurnFile(int directory, const struct stat& held) {
  struct stat named;
  return ::fstatat(directory, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The same for the open file, whose status is not known yet. Async-signal-safe.
bool stillTheTurnFile(int directory, int fd) {
  struct stat held;
  return ::fstat(fd, &held) == 0 && stillTheTurnFile(directory, held);
}

// Whether the turn the open file stands for is still held by the one it was waited on from:
// the holder takes the turn file away as it lets go, and a run waiting on it then waits on the
// one that takes its place; a run that takes the turn on a file that stays (a killed holder's,
// one its holder may not take away) marks it, moving its change time from what first (when
// given) tells. Async-signal-safe.
bool sameHolder(int fd, const void* first) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return true;
  if (st.st_nlink == 0) return false;
  const auto* seen = static_cast<const struct stat*>(first);
  return seen == nullptr ||
         (st.st_ctim.tv_sec == seen->st_ctim.tv_sec && st.st_ctim.tv_nsec == seen->st_ctim.tv_nsec);
}

// Whether the two are the same entry, unchanged: the same file, and nothing (a chmod, a chown,
// a link) has touched its status since.
bool sameUnchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A hidden name of the temporary files' form (kTemporaryPrefix, this process's id, a hyphen,
// the number in lower-case hexadecimal), which no turn asks for and no 8.3 name reaches: an
// entry is set aside under the one of its inode number where it cannot be taken away.
// Async-signal-safe.
constexpr std::size_t kHiddenNameSize = 48;
void hiddenName(std::uint64_t number, char (&name)[kHiddenNameSize]) {
  std::size_t n = 0;
  for (char c : kTemporaryPrefix) name[n++] = c;
  char digits[24];
  std::size_t count = 0;
  for (auto pid = static_cast<unsigned long>(::getpid()); count == 0 || pid != 0; pid /= 10) {
    digits[count++] = static_cast<char>('0' + pid % 10);
  }
  while (count > 0) name[n++] = digits[--count];
  name[n++] = '-';
  for (; count == 0 || number != 0; number >>= 4) digits[count++] = "0123456789abcdef"[number & 15];
  while (count > 0) name[n++] = digits[--count];
  name[n] = '\0';
}

// Sets the entry seen aside, which is no turn file this run can use, unless it has gone or
// changed since: takes it away, or, where it cannot be (a directory with entries in it),
// renames it to its aside name. False when the directory lets this user do neither (a sticky
// directory and another user's entry, a read-only file system). Async-signal-safe.
bool setAside(int directory, const struct stat& seen) {
  struct stat now;
  if (::fstatat(directory, kTurnFileName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameUnchanged(now, seen)) {
    return true;
  }
  if (::unlinkat(directory, kTurnFileName, 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(directory, kTurnFileName, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  }
  char aside[kHiddenNameSize];
  hiddenName(static_cast<std::uint64_t>(seen.st_ino), aside);
  if (::renameat2(directory, kTurnFileName, directory, aside, RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL && ::renameat(directory, kTurnFileName, directory, aside) == 0) return true;
  return errno == ENOENT;
}

// What a wait knows of whether the directory's file system keeps the modes files are given
// (some give every file one mode, as they were mounted, so a turn file there may grant reading
// to all however it is made): unknown until it matters, when a turn file found grants reading
// to others. Async-signal-safe.
class ModeKeeping {
 public:
  // A file this wait made, asking for the mode asked, with its status: one with bits it did not
  // ask for tells that modes are not kept.
  void made(const struct stat& file, mode_t asked) {
    if ((file.st_mode & 0777 & static_cast<mode_t>(~asked)) != 0) state_ = State::kIgnored;
  }
  // Whether modes are kept, found out once where not known: a file made with mode 0600 has no
  // more bits than that. Taken as kept where no file can be made.
  bool kept(int directory) {
    if (state_ == State::kUnknown) {
      char name[kHiddenNameSize];
      hiddenName(0, name);
      state_ = State::kKept;
      const int fd = ::openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
      if (fd >= 0) {
        struct stat probe;
        if (::fstat(fd, &probe) == 0 && (probe.st_mode & 077) != 0) state_ = State::kIgnored;
        ::close(fd);
        (void)::unlinkat(directory, name, 0);
      }
    }
    return state_ == State::kKept;
  }
  // Whether the entry may serve as the turn, as fitTurnFile judges it, its reading judged where
  // modes are kept.
  bool fit(const struct stat& file, const struct stat& dirStatus, int directory) {
    return fitTurnFile(file, dirStatus, false) &&
           (fitTurnFile(file, dirStatus, true) || !kept(directory));
  }

 private:
  enum class State { kUnknown, kKept, kIgnored };
  State state_ = State::kUnknown;
};

// Forgets the turn this process waited for.
void clearStopRecord() {
  stopRecord.fd.store(-1);
  stopRecord.directory.store(-1);
  stopRecord.givenBack.store(false);
  stopRecord.lost.store(false);
  stopRecord.moved.store(false);
}

// The turn, held: the lock goes with the descriptor, at the latest when the process ends,
// however it ends, so a killed run never leaves the directory held. Its file goes with it
// where the directory lets this user take it away, so none stays in the directory.
class HeldTurn : public DirectoryTurn {
 public:
  HeldTurn(std::shared_ptr<Fd> directory, Fd fd, const struct stat& file)
      : directory_(std::move(directory)), fd_(std::move(fd)), file_(file) {}
  ~HeldTurn() override {
    const bool lost = stopRecord.lost.load();
    const bool moved = stopRecord.moved.load();
    clearStopRecord();
    // Only the holder takes the file away: a run that lost the turn while stopped leaves it to
    // the one that has it now.
    const int directory = directory_->get();
    if (!lost &&
        (moved ? stillTheTurnFile(directory, fd_.get()) : stillTheTurnFile(directory, file_))) {
      (void)::unlinkat(directory, kTurnFileName, 0);
    }
  }

 private:
  std::shared_ptr<Fd> directory_;
  Fd fd_;             // closing it lets go of the lock
  struct stat file_;  // of the file held: which file it is
};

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

// The wait itself, with the directory open and its status known: 0, or the refusal
// takeDirectoryTurn promises. The deadline starts again each time the turn passes: the file
// waited on loses its name as its holder lets go, or, where it stays, the next holder marks it.
// Async-signal-safe: the stop handler takes a turn anew through it.
// *heldStatus, when given, tells which file is held.
Errno waitForTurn(int directory, const struct stat& dirStatus, TurnUser who,
                  RenewableDeadline deadline, Fd* held, struct stat* heldStatus = nullptr) {
  // Each pass tries at least once, however short the wait; one that met a file on its way out
  // tries again at once, one that must wait for another to act pauses first.
  // A few tries at once are allowed past the deadline, so that a planted file taken away or a
  // turn file on its way out does not cost a short wait its only try.
  constexpr int kQuickTries = 8;
  Unopenable unopenable;
  ModeKeeping modes;
  // An entry that must be set aside and cannot be: why there is no turn for this user.
  const auto keptAside = [directory] {
    return ::faccessat(directory, ".", W_OK, AT_EACCESS) == 0 ? EEXIST : EACCES;
  };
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
      if (e == EACCES && ::faccessat(directory, ".", W_OK, AT_EACCESS) == 0) {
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
    stopHook.letGo.store(giveTurnBackForStop);
    stopHook.takeAgain.store(retakeTurnAfterStop);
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

}  // namespace

Errno takeDirectoryTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn, TurnUser who,
                        std::shared_ptr<Fd> working) {
  const RenewableDeadline deadline =
      RenewableDeadline::after(patience.holderMilliseconds, patience.mostMilliseconds);
  std::shared_ptr<Fd> directory = std::move(working);
  if (directory == nullptr || !directory->isOpen()) {
    directory = std::make_shared<Fd>(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory->isOpen() && errno == EACCES) {
      directory->reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));  // writable, not readable
    }
  }
  if (!directory->isOpen()) return lastErrno();
  struct stat dirStatus;
  if (::fstat(directory->get(), &dirStatus) != 0) return lastErrno();
  Fd held;
  struct stat heldStatus;
  const Errno e = waitForTurn(directory->get(), dirStatus, who, deadline, &held, &heldStatus);
  if (e != 0) {
    clearStopRecord();
    return e;
  }
  *turn = std::make_unique<HeldTurn>(std::move(directory), std::move(held), heldStatus);
  return 0;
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
  bool had =
      takeWriteLock(fd, deadline.current(), sameHolder) == 0 && stillTheTurnFile(directory, fd);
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
