#include "host/resolver.h"

#include <dirent.h>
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

// Whether the directory takes entries from anyone besides its owner (its group or everyone may
// write it, sticky or not): any entry there may have been planted by another user.
bool othersMayWrite(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether an entry of this owner in the directory can be no other user's trap: the run's own,
// root's, or the directory owner's, who could change the directory anyway.
bool trustedOwner(const struct stat& directory, uid_t owner) {
  return owner == ::geteuid() || owner == 0 || owner == directory.st_uid;
}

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

// Whether the directory lies on /proc, whose links only the kernel can follow.
bool onProcFileSystem(int directory) {
  struct statfs fs;
  int done = directory == AT_FDCWD ? ::statfs(".", &fs) : ::fstatfs(directory, &fs);
  return done == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

// Follows path one component at a time from the working directory (or the root), each link
// only where the program allows it: kUntrustedLink for a refused link, ELOOP for too many, EISDIR
// when the path ends in a directory of its own (".", "..", "/"), ENOENT or ENOTDIR for a directory
// on the way that is missing or is none. A missing last entry is no error.
Errno locate(const std::string& path, Place* place) {
  std::vector<std::string> rest;
  const std::size_t slash = path.rfind('/');
  const std::string_view leaf =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (slash != std::string::npos && slash > 0 && !leaf.empty() && leaf != "." && leaf != "..") {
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
  if (rest.empty()) {
    pushComponents(path, &rest);
    if (Errno e = openRoot(!path.empty() && path[0] == '/', &place->directory); e != 0) return e;
  }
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
        if (othersMayWrite(here) && !trustedOwner(here, st.st_uid)) return kUntrustedLink;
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

Errno mayUse(const Place& place, const struct stat& entry, Use use) {
  const bool special = !S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode);
  if (place.kernelLink || (!special && use != Use::kWriteInPlace)) return 0;
  struct stat directory;
  if (::fstatat(place.directory.get(), "", &directory, AT_EMPTY_PATH) != 0) return lastErrno();
  if (!othersMayWrite(directory)) return 0;
  if (!trustedOwner(directory, entry.st_uid)) return kUntrustedFile;
  // Another name of the file may lie anywhere on its file system, where it may matter more.
  if (!special && entry.st_nlink > 1) return kUntrustedFile;
  return 0;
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

Errno listEntries(int fd, std::vector<std::string>* names) {
  names->clear();
  // Straight from the kernel, without the C library's stream and its look at the directory.
  alignas(8) char buffer[32 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno == ENOENT)) return 0;  // a removed directory holds nothing
    if (n < 0) return lastErrno();
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names->emplace_back(name);
    }
  }
}

}  // namespace tagspin::host
