#include "host/files/posix_file_system.h"

#include "host/files/dos_attributes.h"
#include "host/files/fifo_wait.h"
#include "host/files/replace_file.h"
#include "host/files/resolver.h"
#include "host/files/sparse_input.h"
#include "host/files/update_file.h"
#include "host/files/walk_note_host.h"
#include "host/system/descriptor.h"
#include "host/system/posix_locks.h"
#include "host/turn/directory_turn.h"
#include "host/turn/stale_files.h"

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
  return Kind::kSpecial;  // character and block devices, FIFOs, sockets
}

class PosixInputFile : public InputFile, public WalkNoteInput {
 public:
  // wait: the run's deadline for a file that is no regular file, else null; holes: the file
  // may have holes, which are passed over rather than read.
  PosixInputFile(Fd fd, StreamWait* wait, bool holes, Trust& trust)
      : fd_(std::move(fd)), wait_(wait), holes_(holes), trust_(trust) {}
  Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    if (wait_ != nullptr) return readBefore(fd_.get(), buffer, n, got, wait_->deadline());
    if (holes_) return sparse_.read(fd_.get(), buffer, n, got);
    for (;;) {
      ssize_t done = ::read(fd_.get(), buffer, n);
      if (done >= 0) {
        *got = static_cast<std::size_t>(done);
        return 0;
      }
      if (errno != EINTR) return lastErrno();
    }
  }
  Errno skipHole(std::uint64_t* length) override {
    if (!holes_) return InputFile::skipHole(length);
    return sparse_.skipHole(fd_.get(), length);
  }
  Errno stamp(FileStamp* out) override { return stampOf(fd_.get(), out); }
  Errno now(Timestamp* out) override {
    struct timespec t;
    if (::clock_gettime(CLOCK_REALTIME, &t) != 0) return lastErrno();
    *out = {t.tv_sec, t.tv_nsec};
    return 0;
  }
  Errno trustedOwner() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return lastErrno();
    return trustedEntry(trust_, fd_.get(), st);
  }
  Errno seek(std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
    if (holes_) {
      sparse_.seek(offset);
      return 0;
    }
    return ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0 ? lastErrno() : 0;
  }
  Errno userAttribute(const std::string& name, std::size_t most, std::string* value) override {
    value->resize(most);
    // A size of 0 would ask for the value's length instead of the value.
    ssize_t n = ::fgetxattr(fd_.get(), name.c_str(), most > 0 ? value->data() : nullptr, most);
    if (n < 0 || static_cast<std::size_t>(n) > most) {
      value->clear();
      return n < 0 ? lastErrno() : ERANGE;
    }
    value->resize(static_cast<std::size_t>(n));
    return 0;
  }

 private:
  Fd fd_;
  StreamWait* wait_;
  bool holes_;
  SparseInput sparse_;
  Trust& trust_;
};

// Where this host's look found an entry.
struct PosixFound : Found {
  PosixFound(std::string p, Place found) : path(std::move(p)), place(std::move(found)) {}
  std::string path;
  Place place;
};

}  // namespace

PosixFileSystem::PosixFileSystem() : host_(std::make_unique<HostContext>()) {}

PosixFileSystem::~PosixFileSystem() = default;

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

Errno PosixFileSystem::look(const std::string& path, Marks marks, Attributes* out,
                            std::unique_ptr<Found>* found) {
  *out = Attributes();
  if (found != nullptr) found->reset();
  // Through a link only where the opens would follow it.
  Place place;
  struct stat st;
  Errno e = locate(trust_, path, &place);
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
  if (marks == Marks::kRead && (out->kind == Kind::kFile || out->kind == Kind::kDirectory)) {
    // The record of the entry found, named from its directory rather than by the whole path
    // again, which the kernel would follow its own way (the whole path where /proc is missing).
    if (e != 0 || place.kernelLink) {
      readDosMarks(path, out);
    } else if (place.directory.get() == AT_FDCWD) {
      readDosMarks(place.name, out);
    } else if (!readDosMarks(
                   "/proc/self/fd/" + std::to_string(place.directory.get()) + "/" + place.name,
                   out)) {
      readDosMarks(path, out);
    }
  }
  if (found != nullptr && e == 0 && place.exists && !place.kernelLink) {
    *found = std::make_unique<PosixFound>(path, std::move(place));
  }
  return 0;
}

Errno PosixFileSystem::locateForOpen(const std::string& path, std::unique_ptr<Found> found,
                                     Place* place, bool* again) {
  auto* looked = dynamic_cast<PosixFound*>(found.get());
  *again = looked != nullptr && looked->path == path;
  if (!*again) return locate(trust_, path, place);
  *place = std::move(looked->place);
  return 0;
}

Errno PosixFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  Fd directory;
  Place place;
  const Errno located = path.empty() ? EISDIR : locate(trust_, path, &place);
  std::shared_ptr<Fd> working;
  if (path.empty()) working = host_->workingDirectory();
  if (working != nullptr && workingListed_) {
    // Listed again: through a descriptor of its own, since a FUSE directory's cache (sshfs)
    // answers a rewound descriptor with no entries once an entry has come or gone.
    directory.reset(::openat(working->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    working = nullptr;
  } else if (working != nullptr) {
    // The run's one descriptor of it, read first from its start, where a new one stands.
    workingListed_ = true;
  } else if (located == EISDIR) {  // the working directory, ".", ".." or the root
    directory.reset(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else if (located != 0) {
    return located;
  } else if (!place.exists) {
    return ENOENT;
  } else {
    // Through a link only where the opens would follow it.
    directory.reset(openPlace(place, O_RDONLY | O_DIRECTORY));
  }
  if (working == nullptr && !directory.isOpen()) return lastErrno();
  if (Errno e = listEntries(working != nullptr ? working->get() : directory.get(), names); e != 0) {
    return e;
  }
  std::sort(names->begin(), names->end());
  return 0;
}

Errno PosixFileSystem::takeDirectoryTurn(TurnPatience patience,
                                         std::unique_ptr<DirectoryTurn>* turn) {
  return host::takeDirectoryTurn(patience, turn, {host_->user(), host_->group()},
                                 host_->workingDirectory());
}

void PosixFileSystem::sweepStaleFiles(const std::vector<std::string>* listed) {
  const std::shared_ptr<Fd> working = host_->workingDirectory();
  sweepStaleTemporaryFiles(working != nullptr ? working->get() : AT_FDCWD, listed);
}

Errno PosixFileSystem::openInput(const std::string& path, std::unique_ptr<InputFile>* file,
                                 std::unique_ptr<Found> found) {
  Place place;
  bool again = false;
  if (Errno e = locateForOpen(path, std::move(found), &place, &again); e != 0) return e;
  if (!place.exists) return ENOENT;
  if (Errno e = mayUse(trust_, place, place.status, Use::kRead); e != 0) return e;
  // Without waiting, so that a FIFO nobody writes to cannot hold the run in the open.
  Fd fd(openPastLease([&](int flags) { return openPlace(place, O_RDONLY | flags); }, streamWait_));
  // Gone, or a link in its place, since the look before: the open looks anew, as it would have.
  if (!fd.isOpen() && again && (errno == ENOENT || errno == ELOOP)) return openInput(path, file);
  if (!fd.isOpen()) return lastErrno();
  struct stat st;
  if (Errno e = sameEntry(fd.get(), place, &st); e != 0) {
    // Another file took its name since the look before: the same.
    if (e == kUntrustedFile && again) return openInput(path, file);
    return e;
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (Errno e = mayUse(trust_, place, st, Use::kRead); e != 0) return e;  // as it is now
  if (writeLockHeldElsewhere(fd.get())) return EAGAIN;
  if (S_ISFIFO(st.st_mode)) {
    if (Errno e = awaitWriter(fd.get(), streamWait_.deadline()); e != 0) return e;
  }
  *file = std::make_unique<PosixInputFile>(
      std::move(fd), S_ISREG(st.st_mode) ? nullptr : &streamWait_, mayHaveHoles(st), trust_);
  return 0;
}

Errno PosixFileSystem::openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                                  std::unique_ptr<Found> found) {
  Place place;
  bool again = false;
  if (Errno e = locateForOpen(path, std::move(found), &place, &again); e != 0) return e;
  if (Errno e = writableTarget(place); e != 0) return e;
  const struct stat& st = place.status;
  if (place.exists && (!S_ISREG(st.st_mode) || place.kernelLink)) {
    if (Errno e = mayUse(trust_, place, st, Use::kWriteInPlace); e != 0) return e;
    // A plain file behind a link of the kernel's own is written from its start, cut first.
    if (S_ISREG(st.st_mode)) {
      Fd fd(openPastLease([&](int flags) { return openPlace(place, O_WRONLY | O_TRUNC | flags); },
                          streamWait_));
      if (!fd.isOpen()) return lastErrno();
      dropSetIdBits(fd.get(), st);
      *file = directOutput(std::move(fd));
      return 0;
    }
    Fd fd(openForWriting(place.directory.get(), place.name.c_str(),
                         place.kernelLink ? 0 : O_NOFOLLOW, S_ISFIFO(st.st_mode),
                         streamWait_.deadline()));
    if (!fd.isOpen()) return lastErrno();
    struct stat opened;
    if (Errno e = sameEntry(fd.get(), place, &opened); e != 0) return e;
    *file = streamOutput(std::move(fd), streamWait_);
    return 0;
  }
  DosRecord record;
  if (place.exists) {
    Fd probe(openPlace(place, O_RDONLY | O_NONBLOCK));
    if (!probe.isOpen()) probe.reset(openPlace(place, O_WRONLY | O_NONBLOCK));
    if (probe.isOpen()) {
      if (writeLockHeldElsewhere(probe.get())) return EAGAIN;
      record = dosRecordOf(probe.get());
      if (record.hidden || record.system) return kMarkedFile;
    }
  }
  return startReplacing(*host_, trust_, std::move(place), record, streamWait_, file);
}

Errno PosixFileSystem::openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) {
  // Two tries: a file another run made between the look and the open is looked at again.
  for (int attempt = 0;; ++attempt) {
    Place place;
    if (Errno e = locate(trust_, path, &place); e != 0) return e;
    if (Errno e = writableTarget(place); e != 0) return e;
    if (place.exists) {
      if (Errno e = mayUse(trust_, place, place.status, Use::kWriteInPlace); e != 0) return e;
    }
    // Both reading and writing are needed; a file that grants only writing is refused all the
    // same, so there is no second try with write access alone. A missing file is made anew,
    // never opened as whatever took its name meanwhile.
    Fd fd(openPastLease(
        [&](int flags) {
          return place.exists ? openPlace(place, O_RDWR | flags)
                              : openPlace(place, O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        },
        streamWait_));
    if (!fd.isOpen() && !place.exists && errno == EEXIST && attempt == 0) continue;
    if (!fd.isOpen()) return lastErrno();
    struct stat st;
    if (Errno e = sameEntry(fd.get(), place, &st); e != 0) return e;
    // A file this run has just made is its own, whoever the file system says has it.
    if (place.exists) {
      if (Errno e = mayUse(trust_, place, st, Use::kWriteInPlace); e != 0) return e;
    }
    if (writeLockHeldElsewhere(fd.get())) return EAGAIN;
    if (!S_ISREG(st.st_mode)) {
      *file = streamUpdate(std::move(fd), streamWait_);
      return 0;
    }
    if (place.exists) {
      const DosRecord record = dosRecordOf(fd.get());
      if (record.hidden || record.system) return kMarkedFile;
      dropSetIdBits(fd.get(), st);
    }
    *file = updateFile(std::move(fd));
    return 0;
  }
}

}  // namespace tagspin::host
