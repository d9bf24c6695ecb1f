#include "host/posix_file_system.h"

#include "host/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string_view>
#include <utility>

namespace tagspin::host {
namespace {

// Closes *fd and marks it closed (see Fd::close).
Errno closeFd(int* fd) {
  Fd closing(std::exchange(*fd, -1));
  return closing.close();
}

// The name through which /proc shows the open file fd.
std::string procSelfFd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The temporary files of the replaced files begin so; a run killed before its rename leaves one.
constexpr std::string_view kTemporaryPrefix = ".tagspin-";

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

// Where a path's file lies once every symbolic link on the way is followed: the directory that
// holds its entry and the entry's name there. Everything after is done relative to that
// directory, so no whole path is ever built and the working directory's depth never matters.
struct Place {
  Fd directory;  // opened for reaching names only (O_PATH), or AT_FDCWD
  std::string name;
  bool exists = false;
  struct stat status = {};  // of the entry when it exists (the file, never a link)
  // The entry is a link of the kernel's own (/proc/self/fd/1 behind /dev/stdout), which only
  // the kernel can follow: name is then the rest of the path from that link on, opened
  // through it and never replaced.
  bool kernelLink = false;
};

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

// Whether this user may follow a link found in the directory, as the kernel's protection of
// shared directories has it (whatever the host's setting): in a sticky world-writable directory
// only a link owned by the user or by the directory's owner. Any other link there may have been
// planted to make the run write over a file of its victim's.
bool mayFollow(const struct stat& directory, const struct stat& link) {
  if ((directory.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == ::geteuid() || link.st_uid == directory.st_uid;
}

// Pushes the components of path onto rest, the first on top.
void pushComponents(std::string_view path, std::vector<std::string>* rest) {
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t slash = path.rfind('/', end - 1);
    std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) rest->emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

// Where a walk starts: the root, opened, or the working directory, which needs no opening.
Errno openRoot(bool fromRoot, Fd* directory) {
  directory->reset(fromRoot ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD);
  return directory->get() == -1 ? lastErrno() : 0;
}

bool onProcFileSystem(int directory) {
  struct statfs fs;
  int done = directory == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(directory, &fs);
  return done == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Follows path one component at a time from the working directory (or the root), each link
// only where mayFollow allows: EACCES for a refused link, ELOOP for too many, EISDIR when the
// path ends in a directory of its own (".", "..", "/"), ENOENT or ENOTDIR for a directory on
// the way that is missing or is none. A missing last entry is no error.
Errno locate(const std::string& path, Place* place) {
  std::vector<std::string> rest;
  pushComponents(path, &rest);
  if (Errno e = openRoot(!path.empty() && path[0] == '/', &place->directory); e != 0) return e;
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.back());
    rest.pop_back();
    bool last = rest.empty();
    if (name == "." || name == "..") {
      if (last) return EISDIR;
      if (name == ".") continue;
    }
    struct stat st;
    if (name != "..") {
      if (::fstatat(place->directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !last) return lastErrno();
        place->name = std::move(name);
        place->exists = false;
        return 0;
      }
      if (S_ISLNK(st.st_mode)) {
        struct stat here;
        if (::fstatat(place->directory.get(), "", &here, AT_EMPTY_PATH) != 0) return lastErrno();
        if (!mayFollow(here, st)) return EACCES;
        if (++links > kMostLinks) return ELOOP;
        if (onProcFileSystem(place->directory.get())) {
          // The kernel's own links (/proc/self, /proc/self/fd/1) have no text to follow: the
          // kernel follows the rest of the way.
          while (!rest.empty()) {
            name += '/' + rest.back();
            rest.pop_back();
          }
          if (::fstatat(place->directory.get(), name.c_str(), &place->status, 0) != 0) {
            return lastErrno();
          }
          place->name = std::move(name);
          place->exists = true;
          place->kernelLink = true;
          return 0;
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        ssize_t n;
        while ((n = ::readlinkat(place->directory.get(), name.c_str(), target.data(),
                                 target.size())) == static_cast<ssize_t>(target.size())) {
          target.resize(target.size() * 2);
        }
        if (n < 0) return lastErrno();
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return ENOENT;
        if (target[0] == '/') {
          if (Errno e = openRoot(true, &place->directory); e != 0) return e;
        }
        std::size_t before = rest.size();
        pushComponents(target, &rest);
        // A link to "/" or to "dir/" names a directory.
        if (last && (rest.size() == before || target.back() == '/')) return EISDIR;
        continue;
      }
      if (last) {
        place->name = std::move(name);
        place->exists = true;
        place->status = st;
        return 0;
      }
    }
    Fd next(::openat(place->directory.get(), name.c_str(),
                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return lastErrno();
    place->directory = std::move(next);
  }
  return EISDIR;  // "", "/" or "." alone
}

// Opens the entry of place with flags; through the link for a link of the kernel's own, never
// through a link otherwise (one put in since locate looked fails with ELOOP).
int openPlace(const Place& place, int flags, mode_t mode = 0) {
  if (!place.kernelLink) flags |= O_NOFOLLOW;
  return ::openat(place.directory.get(), place.name.c_str(), flags | O_CLOEXEC, mode);
}

// How long an open waits for the other end of a FIFO: a program that feeds or drains one in a
// loop opens it again within this time, and a FIFO nobody serves costs the run no more.
constexpr int kFifoWaitMilliseconds = 1000;

// Whether anyone writes into the FIFO (or pipe) open for reading without waiting: bytes
// waiting in it, a writer there, or one coming within the wait. ENXIO when nobody does. Reads
// nothing away: the bytes are only copied into a pipe of its own (tee), so a probe of the
// file takes nothing from the open after it.
Errno awaitWriter(int fd) {
  Fd peek[2];
  {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return lastErrno();
    peek[0].reset(ends[0]);
    peek[1].reset(ends[1]);
  }
  struct pollfd wait = {};
  for (int round = 0;; ++round) {
    ssize_t n = ::tee(fd, peek[1].get(), 1, SPLICE_F_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 || (n < 0 && errno == EAGAIN)) return 0;  // bytes, or a writer silent so far
    if (n < 0) return lastErrno();
    // No writer yet. A writer's first bytes (or its leaving) end the wait; one that comes and
    // stays silent is found by the look after it.
    if (round > 0) return (wait.revents & POLLHUP) != 0 ? 0 : ENXIO;  // left without a byte
    wait = {fd, POLLIN, 0};
    while (::poll(&wait, 1, kFifoWaitMilliseconds) < 0 && errno == EINTR) {
    }
  }
}

// Opens an entry for writing without waiting for a FIFO's reader forever: one that is not
// there yet gets the wait to come. ENXIO when no reader comes.
int openForWriting(const Place& place) {
  constexpr int kStepMilliseconds = 10;
  for (int waited = 0;; waited += kStepMilliseconds) {
    int fd = openPlace(place, O_WRONLY | O_NONBLOCK);
    if (fd >= 0 || errno != ENXIO || !S_ISFIFO(place.status.st_mode) ||
        waited >= kFifoWaitMilliseconds) {
      return fd;
    }
    struct timespec step = {0, kStepMilliseconds * 1000000L};
    ::nanosleep(&step, nullptr);
  }
}

// Reading and writing on a FIFO or device wait as usual once it is open.
void waitWhenTransferring(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Whether the anonymous file can be given a name when it is committed: that goes through
// /proc/self/fd, which a chroot or a container may lack or cover.
bool canNameLater(int fd) {
  struct stat viaProc, direct;
  return ::stat(procSelfFd(fd).c_str(), &viaProc) == 0 && ::fstat(fd, &direct) == 0 &&
         viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino;
}

// Puts the directory's entries on the disk, so that a power cut cannot take back a rename. A
// directory this user may not read cannot be opened to be synced, and some file systems cannot
// sync one: the rename then stands as the host keeps it.
Errno syncDirectory(int directory) {
  Fd readable(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.get() < 0) return 0;
  if (::fsync(readable.get()) == 0) return 0;
  return errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : lastErrno();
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
  ReplacingOutputFile(int fd, Fd directory, std::string target, std::string tempName)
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

  bool placed() const override { return placed_; }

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
      const std::string self = procSelfFd(fd_);
      for (int attempt = 0;; ++attempt) {
        std::string name = temporaryName(attempt);
        if (::linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
          tempName_ = name;
          break;
        }
        if (errno != EEXIST || attempt > 100) return lastErrno();
      }
    }
    if (::renameat(directory_.get(), tempName_.c_str(), directory_.get(), target_.c_str()) != 0) {
      return lastErrno();
    }
    tempName_.clear();
    placed_ = true;
    int fd = fd_;
    fd_ = -1;
    Errno synced = syncDirectory(directory_.get());
    if (::close(fd) != 0 && errno != EINTR) return lastErrno();
    return synced;
  }

  void abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) ::unlinkat(directory_.get(), tempName_.c_str(), 0);
    tempName_.clear();
  }

 public:
  // A name in the directory that no 8.3 name can match: it begins with a period.
  static std::string temporaryName(int attempt) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char name[80];
    std::snprintf(name, sizeof name, "%.*s%ld-%lx%x", static_cast<int>(kTemporaryPrefix.size()),
                  kTemporaryPrefix.data(), static_cast<long>(::getpid()),
                  static_cast<unsigned long>(now.tv_nsec), static_cast<unsigned>(attempt));
    return name;
  }

 private:
  int fd_;
  Fd directory_;  // holds both names
  std::string target_;
  std::string tempName_;   // empty while the file has no name
  std::string attribute_;  // the extended attribute given to the new file, if any
  bool placed_ = false;    // renamed over the target
};

// A file whose directory refuses the temporary file but which may itself be written: the new
// bytes go over the old ones from the start and the file is then cut to their length, so a
// reader meets the old bytes, the new ones over part of the old, or the new ones, never an
// empty file. The bytes wait in memory until close(); a failed rewrite puts back the old bytes
// it had overwritten, where the file could be read to keep them.
class InPlaceOutputFile : public OutputFile {
 public:
  InPlaceOutputFile(int fd, bool readable) : fd_(fd), readable_(readable) {}
  ~InPlaceOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Errno write(const char* data, std::size_t n) override {
    if (fd_ < 0) return EBADF;
    try {
      bytes_.append(data, n);
    } catch (const std::bad_alloc&) {
      closeFd(&fd_);
      return ENOMEM;
    }
    return 0;
  }

  Errno close() override {
    if (fd_ < 0) return EBADF;
    Errno e = rewrite();
    placed_ = e == 0;
    Errno closed = closeFd(&fd_);
    return e != 0 ? e : closed;
  }
  bool placed() const override { return placed_; }

 private:
  Errno rewrite() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return lastErrno();
    std::string old;
    if (readable_) {
      try {
        old.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), bytes_.size()));
      } catch (const std::bad_alloc&) {
        return ENOMEM;
      }
      std::size_t got = 0;
      if (Errno e = readAllAt(fd_, old.data(), old.size(), 0, &got); e != 0) return e;
      old.resize(got);
    }
    Errno e = writeAll(fd_, bytes_.data(), bytes_.size(), 0);
    if (e == 0 && ::ftruncate(fd_, static_cast<off_t>(bytes_.size())) != 0) e = lastErrno();
    if (e == 0 && ::fdatasync(fd_) != 0) e = lastErrno();
    if (e != 0) {
      if (readable_) (void)writeAll(fd_, old.data(), old.size(), 0);
      (void)::ftruncate(fd_, st.st_size);
    }
    return e;
  }

  int fd_;
  bool readable_;  // the old bytes can be read back, to be put back after a failure
  std::string bytes_;
  bool placed_ = false;  // the new bytes stand in the file
};

// Devices, FIFOs and the links only the kernel can follow are written in place.
class DirectOutputFile : public OutputFile {
 public:
  explicit DirectOutputFile(int fd) : fd_(fd) {}
  ~DirectOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Errno write(const char* data, std::size_t n) override { return writeAll(fd_, data, n, -1); }
  Errno close() override { return closeFd(&fd_); }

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
    return readAllAt(fd_, buffer, n, static_cast<off_t>(offset), got);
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
    const Errno error = writeAll(fd_, data, n, start, &written);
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
  Errno close() override { return closeFd(&fd_); }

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

// Whether the located entry may be written: a missing file may be created; a directory or a
// file whose owner write bit is clear may not.
Errno writableTarget(const Place& place) {
  if (place.exists && S_ISDIR(place.status.st_mode)) return EISDIR;
  if (place.exists && (place.status.st_mode & S_IWUSR) == 0) return EACCES;
  return 0;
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
  // Through a link only where the opens would follow it.
  Place place;
  struct stat st;
  Errno e = locate(path, &place);
  if (e == EISDIR) {  // ".", ".." or the root
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : lastErrno();
  } else if (e == ENOENT || (e == 0 && !place.exists)) {
    return 0;
  } else if (e != 0) {
    return e;
  } else {
    st = place.status;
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
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (!place.exists) return ENOENT;
  // Without waiting, so that a FIFO nobody writes to cannot hold the run in the open.
  int fd = openPlace(place, O_RDONLY | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) fd = openPlace(place, O_RDONLY);  // a lease: wait for it
  if (fd < 0) return lastErrno();
  struct stat st;
  Errno e = 0;
  if (::fstat(fd, &st) != 0) {
    e = lastErrno();
  } else if (S_ISDIR(st.st_mode)) {
    e = EISDIR;
  } else if (lockHeldElsewhere(fd, false)) {
    e = EAGAIN;
  } else if (S_ISFIFO(st.st_mode)) {
    e = awaitWriter(fd);
  }
  if (e != 0) {
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) waitWhenTransferring(fd);
  *file = std::make_unique<PosixInputFile>(fd);
  return 0;
}

Errno PosixFileSystem::openOutput(const std::string& path, std::unique_ptr<OutputFile>* file) {
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (Errno e = writableTarget(place); e != 0) return e;
  const struct stat& st = place.status;
  bool exists = place.exists;
  if (exists && (!S_ISREG(st.st_mode) || place.kernelLink)) {
    // A plain file behind a link of the kernel's own is written from its start, cut first.
    int fd = S_ISREG(st.st_mode) ? openPlace(place, O_WRONLY | O_TRUNC) : openForWriting(place);
    if (fd < 0) return lastErrno();
    waitWhenTransferring(fd);
    *file = std::make_unique<DirectOutputFile>(fd);
    return 0;
  }

  if (exists) {
    int probe = openPlace(place, O_RDONLY | O_NONBLOCK);
    if (probe < 0) probe = openPlace(place, O_WRONLY | O_NONBLOCK);
    if (probe >= 0) {
      bool held = lockHeldElsewhere(probe, true);
      ::close(probe);
      if (held) return EAGAIN;
    }
  }

  // The new file is made beside the one it replaces (beside a link's target, so the link stays).
  const int directory = place.directory.get();
  mode_t mode = exists ? (st.st_mode & 07777) : 0666;
  std::string tempName;
  int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0 && !canNameLater(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // A file system without anonymous files, a host without /proc, or a directory that refuses
    // one for a reason of its own (a removed working directory answers EPERM): a hidden
    // temporary name, whose creation then tells the real cause.
    for (int attempt = 0; fd < 0; ++attempt) {
      tempName = ReplacingOutputFile::temporaryName(attempt);
      fd = ::openat(directory, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0 || (errno == EEXIST && attempt <= 100)) continue;
      if (errno != EACCES || !exists) return lastErrno();
      // A directory closed to new entries around a file that may be written (set up so by an
      // administrator): the file is rewritten in place.
      bool readable = true;
      fd = openPlace(place, O_RDWR);
      if (fd < 0 && errno == EACCES) {
        readable = false;
        fd = openPlace(place, O_WRONLY);
      }
      if (fd < 0) return lastErrno();
      *file = std::make_unique<InPlaceOutputFile>(fd, readable);
      return 0;
    }
  }
  if (exists) {
    // The new file takes the old one's permission bits and, where allowed, its owner.
    (void)::fchmod(fd, mode);
    if (::geteuid() == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      if (::fchown(fd, st.st_uid, st.st_gid) == 0) {
        (void)::fchmod(fd, mode);  // a change of owner clears the set-id bits
      }
    }
    copyDosRecord(path, fd);
  }
  *file =
      std::make_unique<ReplacingOutputFile>(fd, std::move(place.directory), place.name, tempName);
  return 0;
}

Errno PosixFileSystem::openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) {
  // A link is followed only where mayFollow allows.
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (Errno e = writableTarget(place); e != 0) return e;
  // Both reading and writing are needed; a file that grants only writing is
  // refused all the same, so there is no second try with write access alone.
  int fd = openPlace(place, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return lastErrno();
  if (lockHeldElsewhere(fd, true)) {
    ::close(fd);
    return EAGAIN;
  }
  bool device = place.exists && !S_ISREG(place.status.st_mode);
  *file = std::make_unique<PosixUpdateFile>(fd, device);
  return 0;
}

}  // namespace tagspin::host
