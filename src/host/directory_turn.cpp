#include "host/directory_turn.h"

#include "host/deadline.h"
#include "host/descriptor.h"
#include "host/posix_locks.h"
#include "host/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace tagspin::host {
namespace {

// How long the stop handler waits to have the turn back once the process goes on.
constexpr int kRetakeMilliseconds = 5000;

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

// The mode of a turn file of that group: readable by all (there is nothing in it), writable as
// above.
mode_t turnFileMode(const struct stat& directory, gid_t fileGroup) {
  return S_IRUSR | S_IRGRP | S_IROTH | turnFileWriteBits(directory, fileGroup);
}

// Whether the open file may serve as the turn: a plain file of one name whose mode lets no
// one write it who may not write the directory (else any reader could lock it and hold every
// run up).
bool fitTurnFile(const struct stat& file, const struct stat& directory) {
  const mode_t extra = file.st_mode & (S_IWGRP | S_IWOTH) &
                       static_cast<mode_t>(~turnFileWriteBits(directory, file.st_gid));
  return S_ISREG(file.st_mode) && file.st_nlink == 1 && extra == 0;
}

// A turn file of this user's own gets the mode it should have (a umask, or a first run that
// was not a member of the directory's group, may have left it narrower).
void setTurnFileMode(int fd, struct stat* file, const struct stat& directory, uid_t user) {
  if (file->st_uid != user) return;
  if ((directory.st_mode & S_IWGRP) != 0 && file->st_gid != directory.st_gid &&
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

// Whether the open file still has a name: the holder takes the turn file away as it lets go,
// and a run waiting on it then waits on the one that takes its place.
bool stillNamed(int fd) {
  struct stat st;
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// Takes away the entry seen, which is no fit turn file, unless it has gone or another has
// taken its place since: false when the directory will not let this user (a sticky directory,
// another user's entry).
bool removeUnfit(int directory, const struct stat& seen) {
  struct stat now;
  if (::fstatat(directory, kTurnFileName, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != seen.st_dev || now.st_ino != seen.st_ino) {
    return true;
  }
  if (::unlinkat(directory, kTurnFileName, 0) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(directory, kTurnFileName, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  }
  return false;
}

// The turn, held: the lock goes with the descriptor, at the latest when the process ends,
// however it ends, so a killed run never leaves the directory held. Its file goes with it
// where the directory lets this user take it away, so none stays in the directory.
class HeldTurn : public DirectoryLock {
 public:
  HeldTurn(std::shared_ptr<Fd> directory, Fd fd, const struct stat& file)
      : directory_(std::move(directory)), fd_(std::move(fd)), file_(file) {}
  ~HeldTurn() override {
    const bool lost = stopRecord.lost.load();
    const bool moved = stopRecord.moved.load();
    stopRecord.fd.store(-1);
    stopRecord.directory.store(-1);
    stopRecord.givenBack.store(false);
    stopRecord.lost.store(false);
    stopRecord.moved.store(false);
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

// Forgets the turn this process waited for.
void clearStopRecord() {
  stopRecord.fd.store(-1);
  stopRecord.directory.store(-1);
  stopRecord.givenBack.store(false);
  stopRecord.lost.store(false);
  stopRecord.moved.store(false);
}

// What openTurnFile answers when the entry went or changed between the look and the open (the
// holder before let go): worth another try.
constexpr int kTurnFileChanged = -2;

// Opens the turn file for writing, made anew when there is none: -1 with errno as open
// leaves it, or with EEXIST for an entry of that name that is no fit turn file (*unfit then
// tells what was seen); or kTurnFileChanged. An existing entry is looked at before it is
// opened, so nothing but a plain file is ever opened.
int openTurnFile(int directory, const struct stat& dirStatus, gid_t ownGroup, struct stat* unfit) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const gid_t group = (dirStatus.st_mode & S_ISGID) != 0 ? dirStatus.st_gid : ownGroup;
  int fd =
      ::openat(directory, kTurnFileName, kFlags | O_CREAT | O_EXCL, turnFileMode(dirStatus, group));
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat entry;
  if (::fstatat(directory, kTurnFileName, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kTurnFileChanged : -1;
  }
  // A file its holder is taking away as it lets go can still be found by its name with no link
  // left: it is on its way out, not unfit, and taking its name away would take the next
  // holder's file instead.
  if (entry.st_nlink == 0) return kTurnFileChanged;
  if (!fitTurnFile(entry, dirStatus)) {
    *unfit = entry;
    errno = EEXIST;
    return -1;
  }
  fd = ::openat(directory, kTurnFileName, kFlags);
  return fd < 0 && (errno == ENOENT || errno == ELOOP) ? kTurnFileChanged : fd;
}

// The wait itself, with the directory open and its status known.
// Async-signal-safe: the stop handler takes a turn anew through it.
// *heldStatus, when given, tells which file is held.
Errno waitForTurn(int directory, const struct stat& dirStatus, TurnUser who, Deadline deadline,
                  Fd* held, struct stat* heldStatus = nullptr) {
  // Each pass tries at least once, however short the wait; one that met a file on its way out
  // tries again at once, one that must wait for another to act pauses first.
  // A few tries at once are allowed past the deadline, so that a planted file taken away or a
  // turn file on its way out does not cost a short wait its only try.
  constexpr int kQuickTries = 8;
  for (int quick = 0, pause = 0;; pause = 0) {
    if (pause != 0 || quick++ >= kQuickTries) {
      if (deadline.passed()) return EAGAIN;
      if (pause != 0) sleepMs(1);
    }
    struct stat unfit;
    const int opened = openTurnFile(directory, dirStatus, who.group, &unfit);
    if (opened == kTurnFileChanged) continue;
    Fd fd(opened);
    if (!fd.isOpen()) {
      const Errno e = lastErrno();
      pause = 1;
      if (e == EINTR || e == EWOULDBLOCK) continue;
      if (e == EEXIST) {
        if (!removeUnfit(directory, unfit)) return EAGAIN;
        continue;
      }
      // Not this user's to hold; or a turn file (just made, not yet given its mode, or made by
      // another who may write the directory) that this user may not write: wait for it to go.
      if (e == EACCES && ::faccessat(directory, ".", W_OK, AT_EACCESS) == 0) continue;
      return e;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return lastErrno();
    if (status.st_nlink == 0) continue;  // the holder before took it away as it let go
    setTurnFileMode(fd.get(), &status, dirStatus, who.user);
    if (!fitTurnFile(status, dirStatus)) {
      fd.reset();
      if (!removeUnfit(directory, status)) return EAGAIN;
      continue;
    }
    stopRecord.directory.store(directory);
    stopRecord.fd.store(fd.get());
    const Errno e = takeWriteLock(fd.get(), deadline, stillNamed);
    if (e == ESTALE) continue;
    if (e != 0) return e;
    // The holder before took the file away as it let go: this lock is then on a file no name
    // leads to any more, and the turn is on the one that took its place.
    if (stillTheTurnFile(directory, status)) {
      stopRecord.lost.store(false);
      *held = std::move(fd);
      if (heldStatus != nullptr) *heldStatus = status;
      return 0;
    }
    stopRecord.fd.store(-1);
  }
}

}  // namespace

Errno takeDirectoryTurn(Patience patience, std::unique_ptr<DirectoryLock>* lock, TurnUser who,
                        const std::vector<std::string>* listed, std::shared_ptr<Fd> working) {
  const Deadline deadline = Deadline::after(patience.mostMilliseconds);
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
  sweepStaleTemporaryFiles(directory->get(), listed);
  *lock = std::make_unique<HeldTurn>(std::move(directory), std::move(held), heldStatus);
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
  const Deadline deadline = Deadline::after(kRetakeMilliseconds);
  bool had = takeWriteLock(fd, deadline, stillNamed) == 0 && stillTheTurnFile(directory, fd);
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
