#include "host/files/replace_file.h"

#include "host/files/dos_attributes.h"
#include "host/files/dos_names.h"
#include "host/files/walk_note_host.h"
#include "host/turn/stale_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tagspin::host {
namespace {

// The permission bits of a file that replaces one of mode old: its read, write and execute
// bits, but never a set-id or sticky bit nor write for others (the group's write stays: a
// board's files are its group's). A member's planted 6755 or 0666 file must not turn root's
// new file into a set-id program or one anybody may write.
mode_t replacedMode(mode_t old) { return old & 0775; }

// The name through which /proc shows the open file fd.
std::string procSelfFd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The spellings besides name that the kernel may keep an entry for: all in upper case, all in
// lower case (the letters a to z only), as users type them, and the turned one the runs ask.
std::vector<std::string> otherSpellings(const std::string& name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  std::vector<std::string> others;
  for (std::string spelling : {dosUpperCase(name), lower, turnedSpelling(name)}) {
    if (!spelling.empty() && spelling != name &&
        std::find(others.begin(), others.end(), spelling) == others.end()) {
      others.push_back(std::move(spelling));
    }
  }
  return others;
}

// Whether the directory finds the old file (of status old) under name in another spelling as
// well, asked of the file system itself: the turned spelling reaches the same file, or, where
// a FUSE file system numbers each name it was asked for on its own (or another run has just
// replaced the file), reaches a file that the directory does not list under that spelling.
bool findsOtherSpellings(int directory, const std::string& name, const struct stat& old) {
  const std::string turned = turnedSpelling(name);
  struct stat st;
  if (turned.empty() || ::fstatat(directory, turned.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  if (st.st_dev == old.st_dev && st.st_ino == old.st_ino) return true;
  Fd listing(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::vector<std::string> entries;
  if (!listing.isOpen() || listEntries(listing.get(), &entries) != 0) return false;
  return std::find(entries.begin(), entries.end(), turned) == entries.end();
}

// After a rename onto name in a directory that finds every spelling: makes the kernel look
// again at the other spellings it may keep an entry for (FUSE keeps one for a while), so that
// none still leads to the file the rename took away. Creating a directory under a name makes
// the kernel ask the file system about it anew, and fails as the name is there; should it be
// gone meanwhile, the directory just made is taken away again.
void refreshOtherSpellings(int directory, const std::string& name) {
  for (const std::string& spelling : otherSpellings(name)) {
    if (::mkdirat(directory, spelling.c_str(), 0) == 0) {
      (void)::unlinkat(directory, spelling.c_str(), AT_REMOVEDIR);
    }
  }
}

// Writes into a file no name can reach yet (or a hidden temporary name), and
// renames it over the target only once its bytes are on the disk.
class ReplacingOutputFile : public OutputFile, public WalkNoteOutput {
 public:
  // old: the status of the file the rename takes the place of, if there is one.
  ReplacingOutputFile(HostContext& context, Fd fd, Fd directory, std::string target,
                      std::string tempName, const struct stat* old)
      : context_(context),
        fd_(std::move(fd)),
        directory_(std::move(directory)),
        target_(std::move(target)),
        tempName_(std::move(tempName)),
        old_(old != nullptr ? std::optional<struct stat>(*old) : std::nullopt) {}
  ~ReplacingOutputFile() override { abandon(); }

  Errno write(const char* data, std::size_t n) override {
    if (!fd_.isOpen()) return EBADF;
    Errno e = writeAll(fd_.get(), data, n, -1);
    if (e != 0) abandon();
    return e;
  }

  Errno close() override {
    if (!fd_.isOpen()) return EBADF;
    Errno e = commit();
    if ((e == ENOSPC || e == EDQUOT) && dropAttribute()) e = commit();
    abandon();
    return e;
  }

  bool placed() const override { return placed_; }

  Errno setUserAttribute(const std::string& name, std::string_view value) override {
    if (!fd_.isOpen()) return EBADF;
    if (::fsetxattr(fd_.get(), name.c_str(), value.data(), value.size(), 0) != 0) {
      return lastErrno();
    }
    attribute_ = name;
    return 0;
  }

 private:
  // The room an attribute took must not be what makes the file fail to go in place: without
  // it the file goes in as it would have. True when there was one to take back.
  bool dropAttribute() {
    if (attribute_.empty() || !fd_.isOpen()) return false;
    bool dropped = ::fremovexattr(fd_.get(), attribute_.c_str()) == 0;
    attribute_.clear();
    return dropped;
  }

  Errno commit() {
    if (::fdatasync(fd_.get()) != 0) return lastErrno();
    int readable = -1;
    if (Errno e = context_.prepare(directory_, &readable); e != 0) return e;
    // The file goes in under the name the run found it by. Where other spellings reach the old
    // file too, the kernel's entries for them are looked at again once it is gone.
    const bool refresh = old_ && context_.findsOtherSpellings(readable, [this] {
      return findsOtherSpellings(directory_.get(), target_, *old_);
    });
    if (tempName_.empty()) {
      // The anonymous file gets a hidden name first: rename is what replaces atomically.
      const std::string self = procSelfFd(fd_.get());
      for (int attempt = 0;; ++attempt) {
        std::string name = temporaryName(context_.process(), attempt);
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
    if (refresh) refreshOtherSpellings(directory_.get(), target_);
    Fd done = std::move(fd_);
    Errno synced = readable >= 0 ? context_.renamed(readable) : 0;
    if (Errno closed = done.close(); closed != 0) return closed;
    return synced;
  }

  void abandon() {
    fd_.reset();
    if (!tempName_.empty()) ::unlinkat(directory_.get(), tempName_.c_str(), 0);
    tempName_.clear();
  }

  HostContext& context_;
  Fd fd_;
  Fd directory_;  // holds both names
  std::string target_;
  std::string tempName_;            // empty while the file has no name
  std::string attribute_;           // the extended attribute given to the new file, if any
  std::optional<struct stat> old_;  // the file replaced, if there is one
  bool placed_ = false;             // renamed over the target
};

// A file whose directory refuses the temporary file but which may itself be written: the new
// bytes go over the old ones from the start and the file is then cut to their length, so a
// reader meets the old bytes, the new ones over part of the old, or the new ones, never an
// empty file. The bytes wait in memory until close(); a failed rewrite puts back the old bytes
// it had overwritten, where the file could be read to keep them.
class InPlaceOutputFile : public OutputFile {
 public:
  InPlaceOutputFile(Fd fd, bool readable) : fd_(std::move(fd)), readable_(readable) {}

  Errno write(const char* data, std::size_t n) override {
    if (!fd_.isOpen()) return EBADF;
    try {
      bytes_.append(data, n);
    } catch (const std::bad_alloc&) {
      fd_.reset();
      return ENOMEM;
    }
    return 0;
  }

  Errno close() override {
    if (!fd_.isOpen()) return EBADF;
    Errno e = rewrite();
    placed_ = e == 0;
    Errno closed = fd_.close();
    return e != 0 ? e : closed;
  }
  bool placed() const override { return placed_; }

 private:
  Errno rewrite() {
    const int fd = fd_.get();
    struct stat st;
    if (::fstat(fd, &st) != 0) return lastErrno();
    std::string old;
    if (readable_) {
      try {
        old.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), bytes_.size()));
      } catch (const std::bad_alloc&) {
        return ENOMEM;
      }
      std::size_t got = 0;
      if (Errno e = readAllAt(fd, old.data(), old.size(), 0, &got); e != 0) return e;
      old.resize(got);
    }
    Errno e = writeAll(fd, bytes_.data(), bytes_.size(), 0);
    if (e == 0 && ::ftruncate(fd, static_cast<off_t>(bytes_.size())) != 0) e = lastErrno();
    if (e == 0 && ::fdatasync(fd) != 0) e = lastErrno();
    if (e != 0) {
      if (readable_) (void)writeAll(fd, old.data(), old.size(), 0);
      (void)::ftruncate(fd, st.st_size);
    }
    return e;
  }

  Fd fd_;
  bool readable_;  // the old bytes can be read back, to be put back after a failure
  std::string bytes_;
  bool placed_ = false;  // the new bytes stand in the file
};

// Devices, FIFOs and the links only the kernel can follow are written in place.
class DirectOutputFile : public OutputFile {
 public:
  explicit DirectOutputFile(Fd fd) : fd_(std::move(fd)) {}
  Errno write(const char* data, std::size_t n) override { return writeAll(fd_.get(), data, n, -1); }
  Errno close() override { return fd_.close(); }

 private:
  Fd fd_;
};

}  // namespace

void dropSetIdBits(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode) && (st.st_mode & 07000) != 0) (void)::fchmod(fd, st.st_mode & 0777);
}

std::unique_ptr<OutputFile> directOutput(Fd fd) {
  return std::make_unique<DirectOutputFile>(std::move(fd));
}

Errno startReplacing(HostContext& context, Trust& trust, Place place, const DosRecord& record,
                     StreamWait& wait, std::unique_ptr<OutputFile>* file) {
  const struct stat& st = place.status;
  const bool exists = place.exists;
  // The new file is made beside the one it replaces (beside a link's target, so the link stays).
  const int directory = place.directory.get();
  mode_t mode = exists ? replacedMode(st.st_mode) : 0666;
  std::string tempName;
  Fd fd(::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.isOpen() && !context.canNameLater()) fd.reset();
  if (!fd.isOpen()) {
    // A file system without anonymous files, a host without /proc, or a directory that refuses
    // one for a reason of its own (a removed working directory answers EPERM): a hidden
    // temporary name, whose creation then tells the real cause.
    // A directory that keeps every entry would keep the temporary name too.
    int listed = -1;
    if (Errno e = context.prepare(place.directory, &listed); e != 0) return e;
    for (int attempt = 0; !fd.isOpen(); ++attempt) {
      tempName = temporaryName(context.process(), attempt);
      fd.reset(
          ::openat(directory, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fd.isOpen() || (errno == EEXIST && attempt <= 100)) continue;
      // A directory closed to new entries (0555, or immutable, which answers EPERM, or on a
      // file system mounted read-only) around a file that may be written, set up so by a
      // trusted owner: the file is rewritten in place. Never after a full disk, which a rewrite
      // in place could leave half done.
      const Errno refused = lastErrno();
      if ((refused != EACCES && refused != EPERM && refused != EROFS) || !exists) return refused;
      struct stat here;
      if (::fstatat(directory, "", &here, AT_EMPTY_PATH) != 0) return lastErrno();
      if (Errno e = trustedEntry(trust, directory, here); e != 0) return e;
      if (Errno e = mayUse(trust, place, st, Use::kWriteInPlace); e != 0) return e;
      // Without waiting: a lease another program holds on the file (a file server's) is waited
      // out only until the run's deadline, and whatever took the name since the look (a FIFO, a
      // device) opens at once, to be refused below.
      bool readable = true;
      Fd inPlace(openPastLease([&](int flags) { return openPlace(place, O_RDWR | flags); }, wait));
      if (!inPlace.isOpen() && errno == EACCES) {
        readable = false;
        inPlace.reset(
            openPastLease([&](int flags) { return openPlace(place, O_WRONLY | flags); }, wait));
      }
      if (!inPlace.isOpen()) return lastErrno();
      struct stat opened;
      if (Errno e = sameEntry(inPlace.get(), place, &opened); e != 0) return e;
      if (Errno e = mayUse(trust, place, opened, Use::kWriteInPlace); e != 0) return e;
      dropSetIdBits(inPlace.get(), opened);
      *file = std::make_unique<InPlaceOutputFile>(std::move(inPlace), readable);
      return 0;
    }
  }
  if (exists) {
    // The new file takes the old one's permission bits (those replacedMode keeps, so a change
    // of owner leaves them as they are) and, where allowed, its owner.
    (void)::fchmod(fd.get(), mode);
    if (context.user() == 0 && (st.st_uid != 0 || st.st_gid != context.group())) {
      (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    }
    copyDosRecord(record, fd.get());
  }
  *file = std::make_unique<ReplacingOutputFile>(context, std::move(fd), std::move(place.directory),
                                                place.name, tempName, exists ? &st : nullptr);
  return 0;
}

}  // namespace tagspin::host
