#include "host/resolver.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace tagspin::host {
namespace {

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

}  // namespace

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

}  // namespace tagspin::host
