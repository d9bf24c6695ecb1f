#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

namespace tagspin::host {
namespace {

Errno lastErrno() { return errno != 0 ? errno : EIO; }

// Closes *fd and marks it closed; an interrupted close has closed the file all the same.
Errno closeOnce(int* fd) {
  int closing = *fd;
  *fd = -1;
  return ::close(closing) == 0 || errno == EINTR ? 0 : lastErrno();
}

// Writes all bytes, at offset when offset >= 0; a write that makes no progress is a full disk.
Errno writeAll(int fd, const char* data, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t done = offset >= 0 ? ::pwrite(fd, data, n, offset) : ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return lastErrno();
    }
    if (done == 0) return ENOSPC;
    data += done;
    n -= static_cast<std::size_t>(done);
    if (offset >= 0) offset += done;
  }
  return 0;
}

// The DOS attribute record some file servers keep beside a file: "0x" and hex digits.
void readDosMarks(const std::string& path, Attributes* out) {
  char value[64];
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (n < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return;
  value[n] = '\0';
  unsigned bits = 0;
  bool any = false;
  for (ssize_t i = 2; i < n; ++i) {
    char c = value[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    bits = (bits << 4 | static_cast<unsigned>(digit)) & 0xFFFF;
    any = true;
  }
  if (!any) return;
  out->hidden = (bits & 0x2) != 0;
  out->system = (bits & 0x4) != 0;
}

// A rewritten file keeps the attribute record of the one it replaces, so a
// hidden or system file stays so.
void copyDosRecord(const std::string& from, int to) {
  ssize_t n = ::getxattr(from.c_str(), "user.DOSATTRIB", nullptr, 0);
  if (n <= 0) return;
  std::string value(static_cast<std::size_t>(n), '\0');
  n = ::getxattr(from.c_str(), "user.DOSATTRIB", value.data(), value.size());
  if (n > 0) (void)::fsetxattr(to, "user.DOSATTRIB", value.data(), static_cast<std::size_t>(n), 0);
}

Errno stampOf(int fd, FileStamp* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return lastErrno();
  out->plainFile = S_ISREG(st.st_mode);
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  out->size = static_cast<std::uint64_t>(st.st_size);
  out->modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  out->changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return 0;
}

Kind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISDIR(mode)) return Kind::kDirectory;
  return Kind::kDevice;  // character and block devices, FIFOs, sockets
}

// flock locks do not show through F_OFD_GETLK; the kernel lists them in /proc/locks.
bool flockHeldElsewhere(const struct stat& st, bool forWriting) {
  int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::string_view all(text);
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    // "N: FLOCK  ADVISORY  WRITE pid maj:min:ino start end"; "N: -> ..." lines are waiters.
    std::string_view fields[6];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 6 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields[count++] = line.substr(start, i - start);
    }
    if (count < 6 || fields[1] != "FLOCK" || fields[5] != wanted) continue;
    if (forWriting || fields[3] == "WRITE") return true;
  }
  return false;
}

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { ::close(fd_); }
  Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    for (;;) {
      ssize_t done = ::read(fd_, buffer, n);
      if (done >= 0) {
        *got = static_cast<std::size_t>(done);
        return 0;
      }
      if (errno != EINTR) return lastErrno();
    }
  }
  Errno stamp(FileStamp* out) override { return stampOf(fd_, out); }
  Errno seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 ? lastErrno() : 0;
  }
  Errno userAttribute(const std::string& name, std::size_t most, std::string* value) override {
    value->resize(most);
    // A size of 0 would ask for the value's length instead of the value.
    ssize_t n = ::fgetxattr(fd_, name.c_str(), most > 0 ? value->data() : nullptr, most);
    if (n < 0 || static_cast<std::size_t>(n) > most) {
      value->clear();
      return n < 0 ? lastErrno() : ERANGE;
    }
    value->resize(static_cast<std::size_t>(n));
    return 0;
  }

 private:
  int fd_;
};

// Writes into a file no name can reach yet (or a hidden temporary name), and
// renames it over the target only once its bytes are on the disk.
class ReplacingOutputFile : public OutputFile {
 public:
  ReplacingOutputFile(int fd, std::string directory, std::string target, std::string tempName)
      : fd_(fd),
        directory_(std::move(directory)),
        target_(std::move(target)),
        tempName_(std::move(tempName)) {}
  ~ReplacingOutputFile() override { abandon(); }

  Errno write(const char* data, std::size_t n) override {
    if (fd_ < 0) return EBADF;
    Errno e = writeAll(fd_, data, n, -1);
    if (e != 0) abandon();
    return e;
  }

  Errno close() override {
    if (fd_ < 0) return EBADF;
    Errno e = commit();
    if ((e == ENOSPC || e == EDQUOT) && dropAttribute()) e = commit();
    abandon();
    return e;
  }

  Errno setUserAttribute(const std::string& name, std::string_view value) override {
    if (fd_ < 0) return EBADF;
    if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) return lastErrno();
    attribute_ = name;
    return 0;
  }

 private:
  // The room an attribute took must not be what makes the file fail to go in place: without
  // it the file goes in as it would have. True when there was one to take back.
  bool dropAttribute() {
    if (attribute_.empty() || fd_ < 0) return false;
    bool dropped = ::fremovexattr(fd_, attribute_.c_str()) == 0;
    attribute_.clear();
    return dropped;
  }

  Errno commit() {
    if (::fdatasync(fd_) != 0) return lastErrno();
    if (tempName_.empty()) {
      // The anonymous file gets a hidden name first: rename is what replaces atomically.
      char self[64];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
      for (int attempt = 0;; ++attempt) {
        std::string name = temporaryName(directory_, attempt);
        if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          tempName_ = name;
          break;
        }
        if (errno != EEXIST || attempt > 100) return lastErrno();
      }
    }
    if (::rename(tempName_.c_str(), target_.c_str()) != 0) return lastErrno();
    tempName_.clear();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return lastErrno();
    return 0;
  }

  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) ::unlink(tempName_.c_str());
    tempName_.clear();
  }

 public:
  // A name in the directory that no 8.3 name can match: it begins with a period.
  static std::string temporaryName(const std::string& directory, int attempt) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char name[80];
    std::snprintf(name, sizeof name, ".tagspin-%ld-%lx%x", static_cast<long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), static_cast<unsigned>(attempt));
    return directory + name;
  }

 private:
  int fd_;
  std::string directory_;  // "" or ending in "/"
  std::string target_;
  std::string tempName_;   // empty while the file has no name
  std::string attribute_;  // the extended attribute given to the new file, if any
};

// Devices (and the rare dangling link) are written in place.
class DirectOutputFile : public OutputFile {
 public:
  explicit DirectOutputFile(int fd) : fd_(fd) {}
  ~DirectOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Errno write(const char* data, std::size_t n) override { return writeAll(fd_, data, n, -1); }
  Errno close() override { return closeOnce(&fd_); }

 private:
  int fd_;
};

class PosixUpdateFile : public UpdateFile {
 public:
  PosixUpdateFile(int fd, bool device) : fd_(fd), device_(device) {}
  ~PosixUpdateFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Errno size(std::uint64_t* bytes) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return lastErrno();
    *bytes = device_ ? 0 : static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
  Errno readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* got) override {
    *got = 0;
    if (device_) return 0;
    while (*got < n) {
      ssize_t done = ::pread(fd_, buffer + *got, n - *got, static_cast<off_t>(offset + *got));
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return lastErrno();
      if (done == 0) break;
      *got += static_cast<std::size_t>(done);
    }
    return 0;
  }
  Errno writeAt(std::uint64_t offset, const char* data, std::size_t n) override {
    if (device_) return writeAll(fd_, data, n, -1);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return lastErrno();
    const auto start = static_cast<off_t>(offset);
    // What the write is about to cover of the old file (the end-of-file byte of the log and what
    // follows it), to be put back should the disk refuse the rest.
    std::string old;
    if (start < st.st_size) {
      old.resize(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(st.st_size - start)));
      std::size_t got = 0;
      if (Errno e = readAt(offset, old.data(), old.size(), &got); e != 0) return e;
      old.resize(got);
    }
    std::size_t written = 0;
    Errno error = 0;
    while (written < n) {
      ssize_t done =
          ::pwrite(fd_, data + written, n - written, start + static_cast<off_t>(written));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        error = done == 0 ? ENOSPC : lastErrno();
        break;
      }
      written += static_cast<std::size_t>(done);
    }
    if (error != 0) takeBack(start, written, st.st_size, old);
    return error;
  }
  Errno append(const char* data, std::size_t n, std::uint64_t* at) override {
    *at = 0;
    if (device_) return writeAll(fd_, data, n, -1);
    if (n == 0) return size(at);
    // In append mode the kernel finds the end and writes there in one step, so records of runs
    // appending at the same moment follow one another instead of landing on one another.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_APPEND) != 0) return lastErrno();
    ssize_t done;
    do {
      done = ::write(fd_, data, n);
    } while (done < 0 && errno == EINTR);
    const Errno error = done < 0 ? lastErrno() : 0;
    const off_t end = done > 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
    (void)::fcntl(fd_, F_SETFL, flags);
    if (done < 0) return error;
    const off_t start = end - done;  // the offset only fails to be known on a broken host
    if (static_cast<std::size_t>(done) == n) {
      *at = start >= 0 ? static_cast<std::uint64_t>(start) : 0;
      return 0;
    }
    // The disk took only part of it (full, or the file size limit): the rest must not follow
    // later behind someone else's record, so what it took goes again.
    if (start >= 0) takeBack(start, static_cast<std::size_t>(done), start, {});
    return ENOSPC;
  }
  Errno close() override { return closeOnce(&fd_); }

 private:
  // Undoes a failed write of `written` bytes at start into a file that was oldSize bytes long:
  // cuts away what it added behind the old end, unless the file has grown behind it since
  // (another run's record, which stays), then puts back the old bytes it wrote over.
  void takeBack(off_t start, std::size_t written, off_t oldSize, const std::string& old) {
    const off_t end = std::max<off_t>(oldSize, start + static_cast<off_t>(written));
    struct stat now;
    if (end > oldSize && ::fstat(fd_, &now) == 0 && now.st_size == end &&
        ::ftruncate(fd_, oldSize) != 0) {
      // Nothing better is left to try: the failed write is what the run reports.
    }
    const std::size_t overwritten = std::min(old.size(), written);
    if (overwritten > 0) (void)writeAll(fd_, old.data(), overwritten, start);
  }

  int fd_;
  bool device_;
};

// The directory lock: the kernel lets it go when the descriptor closes, at the latest when
// the process ends, however it ends, so a killed run never leaves the directory locked.
class HeldDirectory : public DirectoryLock {
 public:
  explicit HeldDirectory(int fd) : fd_(fd) {}
  ~HeldDirectory() override { ::close(fd_); }

 private:
  int fd_;
};

// The temporary files of ReplacingOutputFile begin so; a run killed before its rename leaves one.
constexpr std::string_view kTemporaryPrefix = ".tagspin-";
// A run writes its temporary file and renames it within moments: one untouched this long is a
// killed run's leftover.
constexpr time_t kStaleTemporarySeconds = 10 * 60;

// Removes the entry of the directory when it is a plain file nothing has written to for more
// than ten minutes; tells whether it went.
bool removedIfStale(int directory, const char* name) {
  struct stat st;
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec - st.st_mtim.tv_sec <= kStaleTemporarySeconds) return false;
  return ::unlinkat(directory, name, 0) == 0;
}

// Whether path may be written: a missing file may be created; a directory or a file whose
// owner write bit is clear may not. *exists tells which, with the file's status in *st.
Errno writableTarget(const std::string& path, struct stat* st, bool* exists) {
  *exists = ::stat(path.c_str(), st) == 0;
  if (!*exists && errno != ENOENT) return lastErrno();
  if (*exists && S_ISDIR(st->st_mode)) return EISDIR;
  if (*exists && (st->st_mode & S_IWUSR) == 0) return EACCES;
  return 0;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

bool lockHeldElsewhere(int fd, bool forWriting) {
  struct flock probe = {};
  probe.l_type = forWriting ? F_WRLCK : F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  return flockHeldElsewhere(st, forWriting);
}

Errno PosixFileSystem::workingDirectoryDepth(int* depth) {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return lastErrno();
    buffer.resize(buffer.size() * 2);
  }
  std::string_view cwd(buffer.c_str());
  int count = 0;
  for (std::size_t i = 0; i < cwd.size(); ++i) {
    if (cwd[i] != '/' && (i == 0 || cwd[i - 1] == '/')) ++count;
  }
  *depth = count;
  return 0;
}

Errno PosixFileSystem::now(Timestamp* out) {
  struct timespec t;
  if (::clock_gettime(CLOCK_REALTIME, &t) != 0) return lastErrno();
  *out = {t.tv_sec, t.tv_nsec};
  return 0;
}

Errno PosixFileSystem::attributes(const std::string& path, Attributes* out) {
  *out = Attributes();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return lastErrno();
  }
  out->kind = kindOf(st.st_mode);
  out->readOnly = (st.st_mode & S_IWUSR) == 0;
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  if (out->kind == Kind::kFile || out->kind == Kind::kDirectory) readDosMarks(path, out);
  return 0;
}

Errno PosixFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (dir == nullptr) return lastErrno();
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(kTemporaryPrefix)) {
      bool removed = removedIfStale(::dirfd(dir), entry->d_name);
      errno = 0;  // what the look at the leftover met is no failure of the listing
      if (removed) continue;
    }
    if (name != "." && name != "..") names->emplace_back(name);
  }
  Errno e = errno;
  ::closedir(dir);
  if (e != 0) return e;
  std::sort(names->begin(), names->end());
  return 0;
}

Errno PosixFileSystem::lockWorkingDirectory(Patience patience,
                                            std::unique_ptr<DirectoryLock>* lock) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lastErrno();
  struct timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  auto since = [](const struct timespec& then) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
  };
  // Each run that gets through renames its position file into the directory, which changes
  // it; a directory that stays as it is means that its holder is stuck.
  struct stat seen = {};
  (void)::fstat(fd, &seen);
  struct timespec lastChange = start;
  // Pauses grow from 1 ms to about 16 ms and are spread at random, so that runs which all
  // started at once do not all ask again at the same moment while the directory stands idle.
  std::minstd_rand spread(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(start.tv_nsec));
  long pauseNs = 1000 * 1000;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      *lock = std::make_unique<HeldDirectory>(fd);
      return 0;
    }
    Errno e = lastErrno();
    if (e == EINTR) continue;
    struct stat now;
    if (::fstat(fd, &now) == 0 &&
        (now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != seen.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != seen.st_ctim.tv_nsec)) {
      seen = now;
      ::clock_gettime(CLOCK_MONOTONIC, &lastChange);
    }
    if (e != EWOULDBLOCK || since(lastChange) >= patience.stillMilliseconds ||
        since(start) >= patience.mostMilliseconds) {
      ::close(fd);
      return e == EWOULDBLOCK ? EAGAIN : e;
    }
    long ns = pauseNs / 2 + static_cast<long>(spread() % static_cast<unsigned long>(pauseNs));
    struct timespec pause = {0, ns};
    ::nanosleep(&pause, nullptr);
    pauseNs = std::min(pauseNs * 2, 16L * 1000 * 1000);
  }
}

Errno PosixFileSystem::openInput(const std::string& path, std::unique_ptr<InputFile>* file) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastErrno();
  struct stat st;
  Errno e = 0;
  if (::fstat(fd, &st) != 0) {
    e = lastErrno();
  } else if (S_ISDIR(st.st_mode)) {
    e = EISDIR;
  } else if (lockHeldElsewhere(fd, false)) {
    e = EAGAIN;
  }
  if (e != 0) {
    ::close(fd);
    return e;
  }
  *file = std::make_unique<PosixInputFile>(fd);
  return 0;
}

Errno PosixFileSystem::openOutput(const std::string& path, std::unique_ptr<OutputFile>* file) {
  struct stat st;
  bool exists;
  if (Errno e = writableTarget(path, &st, &exists); e != 0) return e;
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return lastErrno();
    *file = std::make_unique<DirectOutputFile>(fd);
    return 0;
  }

  std::string target = path;
  if (exists) {
    int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe >= 0) {
      bool held = lockHeldElsewhere(probe, true);
      ::close(probe);
      if (held) return EAGAIN;
    }
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // Replace the file the link points to, and keep the link.
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return lastErrno();
      target = real;
      std::free(real);
    }
  } else {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // A dangling link: create the file it names, in place.
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return lastErrno();
      *file = std::make_unique<DirectOutputFile>(fd);
      return 0;
    }
  }

  std::string directory = directoryOf(target);
  mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  std::string tempName;
  int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    // A file system without anonymous files, or a directory that refuses one for a reason of
    // its own (a removed working directory answers EPERM): a hidden temporary name, whose
    // creation then tells the real cause.
    for (int attempt = 0; fd < 0; ++attempt) {
      tempName = ReplacingOutputFile::temporaryName(directory, attempt);
      fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && (errno != EEXIST || attempt > 100)) return lastErrno();
    }
  }
  if (fd < 0) return lastErrno();
  if (exists) {
    // The new file takes the old one's permission bits and, where allowed, its owner.
    (void)::fchmod(fd, mode);
    if (::geteuid() == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      if (::fchown(fd, st.st_uid, st.st_gid) == 0) {
        (void)::fchmod(fd, mode);  // a change of owner clears the set-id bits
      }
    }
    copyDosRecord(target, fd);
  }
  *file = std::make_unique<ReplacingOutputFile>(fd, directory, target, tempName);
  return 0;
}

Errno PosixFileSystem::openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) {
  struct stat st;
  bool exists;
  if (Errno e = writableTarget(path, &st, &exists); e != 0) return e;
  // Both reading and writing are needed; a file that grants only writing is
  // refused all the same, so there is no second try with write access alone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return lastErrno();
  if (lockHeldElsewhere(fd, true)) {
    ::close(fd);
    return EAGAIN;
  }
  bool device = exists && !S_ISREG(st.st_mode);
  *file = std::make_unique<PosixUpdateFile>(fd, device);
  return 0;
}

}  // namespace tagspin::host
