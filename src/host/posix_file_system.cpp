/*
 * Opens, lists and describes files by path on a POSIX host, reporting errors as errno values with
 * 0 for success. Attribute queries and opens first pass the path to locate, which follows links
 * under its own rules and fills a Place: the directory's descriptor, the entry's name and its
 * status. The opens then work from that Place instead of resolving the path again, check what they
 * found, ask about other processes' locks and hand the result on as a file object.
 */
#include "host/posix_file_system.h"

#include "host/descriptor.h"
#include "host/directory_turn.h"
#include "host/dos_attributes.h"
#include "host/fifo_wait.h"
#include "host/posix_locks.h"
#include "host/replace_file.h"
#include "host/resolver.h"
#include "host/stale_files.h"
#include "host/update_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

namespace tagspin::host {
namespace {

// Asks the open descriptor, not the path, so the stamp describes the file being read even if
// another has since been renamed into its place. On failure out is left as it was.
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

// Expects a mode with links already followed: a symbolic link's own mode would come out as a
// device.
Kind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISDIR(mode)) return Kind::kDirectory;
  return Kind::kDevice;  // character and block devices, FIFOs, sockets
}

// Reads go on from the descriptor's own offset, which seek moves, so the two must not be
// interleaved carelessly.
class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(Fd fd) : fd_(std::move(fd)) {}
  Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    // Only a read interrupted by a signal is tried again. Fewer than n bytes is a success, and 0
    // bytes for a nonzero n means the end of the file.
    for (;;) {
      ssize_t done = ::read(fd_.get(), buffer, n);
      if (done >= 0) {
        *got = static_cast<std::size_t>(done);
        return 0;
      }
      if (errno != EINTR) return lastErrno();
    }
  }
  Errno stamp(FileStamp* out) override { return stampOf(fd_.get(), out); }
  Errno seek(std::uint64_t offset) override {
    // A larger offset would turn negative in the cast to off_t.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    return ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0 ? lastErrno() : 0;
  }
  Errno userAttribute(const std::string& name, std::size_t most, std::string* value) override {
    value->resize(most);
    // A size of 0 would ask for the value's length instead of the value.
    ssize_t n = ::fgetxattr(fd_.get(), name.c_str(), most > 0 ? value->data() : nullptr, most);
    // With most 0 the kernel answers with the length alone, so a 5-byte value gives n = 5 > 0 and
    // ERANGE, while an empty value succeeds.
    if (n < 0 || static_cast<std::size_t>(n) > most) {
      value->clear();
      return n < 0 ? lastErrno() : ERANGE;
    }
    value->resize(static_cast<std::size_t>(n));
    return 0;
  }

 private:
  Fd fd_;
};

}  // namespace

Errno PosixFileSystem::workingDirectoryDepth(int* depth) {
  std::string buffer(4096, '\0');
  // ERANGE means the path did not fit: the buffer doubles, 4096 to 8192 and so on, until it does.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return lastErrno();
    buffer.resize(buffer.size() * 2);
  }
  std::string_view cwd(buffer.c_str());
  int count = 0;
  for (std::size_t i = 0; i < cwd.size(); ++i) {
    // Counts the first character of each component: "/a/bc" counts at 1 and 3 and gives 2, "/"
    // gives 0.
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
    // The path goes to stat as written because locate leaves no status in place when it answers
    // EISDIR.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : lastErrno();
  } else if (e == ENOENT || (e == 0 && !place.exists)) {
    // A missing entry, or a missing directory on the way, is a success that leaves out at its
    // defaults.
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
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be 0 beforehand.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    // A temporary file that is not removed here is listed like any other name.
    if (name.starts_with(kTemporaryPrefix)) {
      bool removed = removedIfStale(::dirfd(dir), entry->d_name);
      errno = 0;  // what the look at the leftover met is no failure of the listing
      if (removed) continue;
    }
    if (name != "." && name != "..") names->emplace_back(name);
  }
  // Saved first, as closedir may change errno.
  Errno e = errno;
  ::closedir(dir);
  if (e != 0) return e;
  // readdir promises no order; sorting makes the listing repeatable.
  std::sort(names->begin(), names->end());
  return 0;
}

Errno PosixFileSystem::lockWorkingDirectory(Patience patience,
                                            std::unique_ptr<DirectoryLock>* lock) {
  return takeDirectoryTurn(patience, lock);
}

Errno PosixFileSystem::openInput(const std::string& path, std::unique_ptr<InputFile>* file) {
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (!place.exists) return ENOENT;
  // Without waiting, so that a FIFO nobody writes to cannot hold the run in the open.
  Fd fd(openPlace(place, O_RDONLY | O_NONBLOCK));
  if (!fd.isOpen() && errno == EWOULDBLOCK) {
    fd.reset(openPlace(place, O_RDONLY));  // a lease: wait for it
  }
  if (!fd.isOpen()) return lastErrno();
  struct stat st;
  Errno e = 0;
  // Checks the descriptor rather than place.status, since the entry may have been replaced after
  // locate looked. A directory has to be refused here because opening one for reading succeeds.
  if (::fstat(fd.get(), &st) != 0) {
    e = lastErrno();
  } else if (S_ISDIR(st.st_mode)) {
    e = EISDIR;
  } else if (lockHeldElsewhere(fd.get(), false)) {
    e = EAGAIN;
  } else if (S_ISFIFO(st.st_mode)) {
    e = awaitWriter(fd.get());
  }
  if (e != 0) return e;
  if (!S_ISREG(st.st_mode)) waitWhenTransferring(fd.get());
  *file = std::make_unique<PosixInputFile>(std::move(fd));
  return 0;
}

Errno PosixFileSystem::openOutput(const std::string& path, std::unique_ptr<OutputFile>* file) {
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (Errno e = writableTarget(place); e != 0) return e;
  const struct stat& st = place.status;
  // Such targets are written directly, not replaced, so a device or FIFO stays what it is. A
  // missing file goes on to startReplacing.
  if (place.exists && (!S_ISREG(st.st_mode) || place.kernelLink)) {
    // A plain file behind a link of the kernel's own is written from its start, cut first.
    Fd fd(S_ISREG(st.st_mode)
              ? openPlace(place, O_WRONLY | O_TRUNC)
              : openForWriting(place.directory.get(), place.name.c_str(),
                               place.kernelLink ? 0 : O_NOFOLLOW, S_ISFIFO(st.st_mode)));
    if (!fd.isOpen()) return lastErrno();
    waitWhenTransferring(fd.get());
    *file = directOutput(std::move(fd));
    return 0;
  }
  // This descriptor serves only to ask about locks. Write access is the second try, for a file
  // that may be written but not read; if neither opens, the question is skipped.
  if (place.exists) {
    Fd probe(openPlace(place, O_RDONLY | O_NONBLOCK));
    if (!probe.isOpen()) probe.reset(openPlace(place, O_WRONLY | O_NONBLOCK));
    if (probe.isOpen() && lockHeldElsewhere(probe.get(), true)) return EAGAIN;
  }
  // place is moved away here, and st refers into it, so neither may be used afterwards.
  return startReplacing(std::move(place), path, file);
}

Errno PosixFileSystem::openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) {
  // A link is followed only where the resolver allows.
  Place place;
  if (Errno e = locate(path, &place); e != 0) return e;
  if (Errno e = writableTarget(place); e != 0) return e;
  // Both reading and writing are needed; a file that grants only writing is
  // refused all the same, so there is no second try with write access alone.
  Fd fd(openPlace(place, O_RDWR | O_CREAT, 0666));
  if (!fd.isOpen()) return lastErrno();
  if (lockHeldElsewhere(fd.get(), true)) return EAGAIN;
  // exists is tested first because locate fills no status for a missing entry; a file just created
  // therefore counts as no device.
  bool device = place.exists && !S_ISREG(place.status.st_mode);
  *file = updateFile(std::move(fd), device);
  return 0;
}

}  // namespace tagspin::host
