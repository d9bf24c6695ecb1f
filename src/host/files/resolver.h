// How a host path becomes the directory that holds its entry and the entry's name there, every
// symbolic link on the way followed only where the program allows it.
#pragma once

#include "host/files/file_system.h"
#include "host/files/trust.h"
#include "host/system/descriptor.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace tagspin::host {

// Where a path's file lies once every symbolic link on the way is followed: the directory that
// holds its entry and the entry's name there. Everything after is done relative to that
// directory, so no whole path is ever built and the working directory's depth never matters.
struct Place {
  Fd directory;  // opened for reaching names only (O_PATH), or AT_FDCWD
  std::string name;
  bool exists = false;
  struct stat status = {};  // of the entry when it exists (the file, never a link)
  // The path names one of the run's own standard streams (/dev/stdout, /proc/self/fd/1, ...),
  // which only the kernel can follow: name is then the whole path, opened through the kernel's
  // link and never replaced.
  bool kernelLink = false;
};

// Follows path one component at a time from the working directory (or the root), each link
// only when trust says its owner is trusted, and no link of /proc but the whole name of one of
// the run's standard streams: kUntrustedLink for a refused link, ELOOP for too many, EISDIR
// when the path ends in a directory of its own (".", "..", "/"), ENOENT or ENOTDIR for a
// directory on the way that is missing or is none. A missing last entry is no error. Each link
// is judged and read through one descriptor of it, each directory entered through the
// descriptor found, and ".." in a link's text goes back the way the walk came.
[[nodiscard]] Errno locate(Trust& trust, const std::string& path, Place* place);

// Opens the entry of place with flags; through the link for a link of the kernel's own, never
// through a link otherwise (one put in since locate looked fails with ELOOP).
int openPlace(const Place& place, int flags, mode_t mode = 0);

// Whether the located entry may be written: a missing file may be created; a directory or a
// file whose owner write bit is clear may not.
[[nodiscard]] Errno writableTarget(const Place& place);

// What a run is about to do with a located entry.
enum class Use {
  kRead,  // read it
  // write into the file itself: a FIFO or device written where a plain file would be replaced,
  // the log's append, a rewrite in a closed directory
  kWriteInPlace,
};

// Whether the program lets the run use the entry (of place, as entry describes it) so, in any
// directory: kUntrustedFile for a FIFO, device or file written in place that has other names or
// no trusted owner, and for a file read that has other names and is not readable by all.
[[nodiscard]] Errno mayUse(Trust& trust, const Place& place, const struct stat& entry, Use use);

// 0 when the entry of that status belongs to an owner trust trusts, as Trust::owns says of it on
// the file system the open fd lies on (AT_FDCWD: the working directory's); kUntrustedFile
// otherwise, or the errno of a failed look at the file system.
[[nodiscard]] Errno trustedEntry(Trust& trust, int fd, const struct stat& entry);

// Tells how the file open as fd stands (into *opened) and whether it is still the entry that
// locate found: kUntrustedFile when another took its place in between.
[[nodiscard]] Errno sameEntry(int fd, const Place& place, struct stat* opened);

}  // namespace tagspin::host
