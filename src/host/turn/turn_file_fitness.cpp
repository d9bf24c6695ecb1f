#include "host/turn/turn_file_fitness.h"

#include "host/turn/directory_turn.h"
#include "host/turn/stale_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstdint>

namespace tagspin::host {
namespace {

// The write bits a turn file of that group may have: those of the people who may write the
// directory, and no one else. Its owner made it there, so the owner may write it.
mode_t turnFileWriteBits(const struct stat& directory, gid_t fileGroup) {
  mode_t bits = S_IWUSR;
  if ((directory.st_mode & S_IWOTH) != 0) return bits | S_IWGRP | S_IWOTH;
  if ((directory.st_mode & S_IWGRP) != 0 && fileGroup == directory.st_gid) bits |= S_IWGRP;
  return bits;
}

// Whether the entry may serve as the turn: of the turn file's shape, with a mode that lets no
// one write it who may not write the directory, and, when reading is judged, no one read it
// either.
bool fitTurnFile(const struct stat& file, const struct stat& directory, bool readingJudged) {
  const mode_t judged = S_IWGRP | S_IWOTH | (readingJudged ? S_IRGRP | S_IROTH : 0);
  const mode_t extra =
      file.st_mode & judged & static_cast<mode_t>(~turnFileMode(directory, file.st_gid));
  return turnFileShape(file) && extra == 0;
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

}  // namespace

mode_t turnFileMode(const struct stat& directory, gid_t fileGroup) {
  // Each class's read bit stands just above its write bit.
  const mode_t write = turnFileWriteBits(directory, fileGroup);
  return write | static_cast<mode_t>(write << 1);
}

bool turnFileShape(const struct stat& file) { return S_ISREG(file.st_mode) && file.st_nlink == 1; }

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

bool sameUnchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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

void ModeKeeping::made(const struct stat& file, mode_t asked) {
  if ((file.st_mode & 0777 & static_cast<mode_t>(~asked)) != 0) state_ = State::kIgnored;
}

bool ModeKeeping::kept(int directory) {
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

bool ModeKeeping::fit(const struct stat& file, const struct stat& dirStatus, int directory) {
  return fitTurnFile(file, dirStatus, false) &&
         (fitTurnFile(file, dirStatus, true) || !kept(directory));
}

}  // namespace tagspin::host
