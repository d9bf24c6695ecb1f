#include "host/files/resolver.h"

#include "host/files/trust.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace tagspin::host {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

// Opens the directory part of path in one call when no link lies on the way (openat2 refusing
// every link), so that the usual path needs no walk; -1 with ELOOP when a link is there, ENOSYS
// where the kernel has no openat2.
int openDirectoryWithoutLinks(const std::string& directory) {
  struct open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how));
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

// The names through which the kernel hands the run its own standard streams: the only links
// of /proc that are followed, and only as the whole name.
bool isStreamName(std::string_view path) {
  for (std::string_view stream : {"/dev/stdin", "/dev/stdout", "/dev/stderr", "/proc/self/fd/0",
                                  "/proc/self/fd/1", "/proc/self/fd/2"}) {
    if (path == stream) return true;
  }
  return false;
}

// Whether the run may follow the link open (O_PATH) as link, of status st, which lies in
// directory: only one of a trusted owner, never one of /proc (whose links stand for other
// processes' files and directories), and not one with other names where others may write the
// directory (another name may have been made of a trusted owner's link elsewhere).
Errno mayFollow(Trust& trust, int directory, int link, const struct stat& st) {
  struct statfs fs;
  if (::fstatfs(link, &fs) != 0) return lastErrno();
  if (fs.f_type == PROC_SUPER_MAGIC || !trust.owns(fs, st)) return kUntrustedLink;
  if (st.st_nlink > 1) {
    struct stat here;
    if (::fstatat(directory, "", &here, AT_EMPTY_PATH) != 0) return lastErrno();
    if (othersMayWrite(here)) return kUntrustedLink;
  }
  return 0;
}

// The text of the link open (O_PATH) as link, read from that descriptor: the link judged.
Errno linkText(int link, std::size_t size, std::string* target) {
  target->assign(size + 1, '\0');
  ssize_t n;
  while ((n = ::readlinkat(link, "", target->data(), target->size())) ==
         static_cast<ssize_t>(target->size())) {
    target->resize(target->size() * 2);
  }
  if (n < 0) return lastErrno();
  target->resize(static_cast<std::size_t>(n));
  return 0;
}

// A stream name, left to the kernel: /dev/stdout is root's link to /proc/self/fd/1, and that one
// leads to whatever the run's standard output is. Anything else of that name is walked as any
// other name.
bool locateStream(const std::string& path, Place* place) {
  if (!isStreamName(path)) return false;
  struct stat link;
  if (path.compare(0, 5, "/dev/") == 0 &&
      (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) || link.st_uid != 0)) {
    return false;
  }
  if (::stat(path.c_str(), &place->status) != 0) return false;
  place->directory.reset(AT_FDCWD);
  place->name = path;
  place->exists = true;
  place->kernelLink = true;
  return true;
}

}  // namespace

namespace {

// locate, with the directory part opened in one step when oneStep allows and no link lies on
// it: the directories of that step are not known one by one, so a link's ".." there takes the
// walk from the start instead.
Errno locateFrom(Trust& trust, const std::string& path, Place* place, bool oneStep) {
  if (locateStream(path, place)) return 0;
  std::vector<std::string> rest;
  const std::size_t slash = path.rfind('/');
  const std::string_view leaf =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (oneStep && slash != std::string::npos && slash > 0 && !leaf.empty() && leaf != "." &&
      leaf != "..") {
    // The directory in one step; a link on the way (or an old kernel) takes the walk.
    Fd directory(openDirectoryWithoutLinks(path.substr(0, slash)));
    if (directory.isOpen()) {
      place->directory = std::move(directory);
      rest.emplace_back(leaf);
    } else if (errno != ELOOP && errno != ENOSYS && errno != EINVAL && errno != EPERM &&
               errno != EXDEV && errno != EAGAIN) {
      return lastErrno();
    }
  }
  const bool tookOneStep = !rest.empty();
  if (rest.empty()) {
    pushComponents(path, &rest);
    if (Errno e = openRoot(!path.empty() && path[0] == '/', &place->directory); e != 0) return e;
  }
  // The directories entered so far, so that ".." goes back the way the walk came, never to
  // wherever a directory on it may have been moved since.
  std::vector<Fd> walked;
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.back());
    rest.pop_back();
    const bool last = rest.empty();
    if (name == "." || name == "..") {
      if (last) return EISDIR;
      if (name == ".") continue;
      if (!walked.empty()) {
        place->directory = std::move(walked.back());
        walked.pop_back();
        continue;
      }
      if (tookOneStep) return locateFrom(trust, path, place, false);
      Fd up(::openat(place->directory.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.isOpen()) return lastErrno();
      place->directory = std::move(up);
      continue;
    }
    struct stat st;
    Fd entry;  // the entry itself, not followed: what is judged is what is used
    if (last) {
      if (::fstatat(place->directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return lastErrno();
        place->name = std::move(name);
        place->exists = false;
        return 0;
      }
      if (S_ISLNK(st.st_mode)) {
        entry.reset(
            ::openat(place->directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.isOpen() && errno != ENOENT) return lastErrno();
        if (!entry.isOpen()) {  // taken away since the look
          place->name = std::move(name);
          place->exists = false;
          return 0;
        }
        if (::fstat(entry.get(), &st) != 0) return lastErrno();
      }
      if (!S_ISLNK(st.st_mode)) {
        place->name = std::move(name);
        place->exists = true;
        place->status = st;
        return 0;
      }
    } else {
      entry.reset(::openat(place->directory.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry.isOpen() || ::fstat(entry.get(), &st) != 0) return lastErrno();
      if (S_ISDIR(st.st_mode)) {
        walked.push_back(std::move(place->directory));
        place->directory = std::move(entry);
        continue;
      }
      if (!S_ISLNK(st.st_mode)) return ENOTDIR;
    }
    if (++links > kMostLinks) return ELOOP;
    if (Errno e = mayFollow(trust, place->directory.get(), entry.get(), st); e != 0) return e;
    std::string target;
    if (Errno e = linkText(entry.get(), static_cast<std::size_t>(st.st_size), &target); e != 0) {
      return e;
    }
    if (target.empty()) return ENOENT;
    // A link to the run's own stream by its whole name (TAGSPIN.SAY to /dev/stdout).
    if (last && locateStream(target, place)) return 0;
    if (target[0] == '/') {
      walked.clear();
      if (Errno e = openRoot(true, &place->directory); e != 0) return e;
    }
    std::size_t before = rest.size();
    pushComponents(target, &rest);
    // A link to "/" or to "dir/" names a directory.
    if (last && (rest.size() == before || target.back() == '/')) return EISDIR;
  }
  return EISDIR;  // "", "/" or "." alone
}

}  // namespace

// Follows path as resolver.h says, through the one step where it may.
Errno locate(Trust& trust, const std::string& path, Place* place) {
  return locateFrom(trust, path, place, true);
}

// Opens the entry of place with flags; through the link for a link of the kernel's own, never
// through a link otherwise (one put in since locate looked fails with ELOOP).
int openPlace(const Place& place, int flags, mode_t mode) {
  if (!place.kernelLink) flags |= O_NOFOLLOW;
  return ::openat(place.directory.get(), place.name.c_str(), flags | O_CLOEXEC, mode);
}

// Whether the located entry may be written: a missing file may be created; a directory or a
// file whose owner write bit is clear may not.
Errno writableTarget(const Place& place) {
  if (place.exists && S_ISDIR(place.status.st_mode)) return EISDIR;
  if (place.exists && (place.status.st_mode & S_IWUSR) == 0) return EACCES;
  return 0;
}

Errno mayUse(Trust& trust, const Place& place, const struct stat& entry, Use use) {
  if (S_ISDIR(entry.st_mode) || place.kernelLink) return 0;  // the run's own streams
  const bool special = !S_ISREG(entry.st_mode);
  if (!special && use == Use::kRead) {
    // Another name of a secret must not make it a line anyone is shown.
    return entry.st_nlink > 1 && (entry.st_mode & S_IROTH) == 0 ? kUntrustedFile : 0;
  }
  // A FIFO or device, or a file written in place: another name of it may lie anywhere on its
  // file system, where it may matter more, and another user's may be a trap.
  if (entry.st_nlink > 1) return kUntrustedFile;
  return trustedEntry(trust, place.directory.get(), entry);
}

Errno trustedEntry(Trust& trust, int fd, const struct stat& entry) {
  struct statfs fs;
  if ((fd == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(fd, &fs)) != 0) return lastErrno();
  return trust.owns(fs, entry) ? 0 : kUntrustedFile;
}

Errno sameEntry(int fd, const Place& place, struct stat* opened) {
  if (::fstat(fd, opened) != 0) return lastErrno();
  if (!place.exists) return 0;
  // Another file put in its place since it was looked at is no file that was checked.
  if (opened->st_dev != place.status.st_dev || opened->st_ino != place.status.st_ino) {
    return kUntrustedFile;
  }
  return 0;
}

}  // namespace tagspin::host
