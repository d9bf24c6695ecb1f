// How a host path becomes the directory that holds its entry and the entry's name there, every
// symbolic link on the way followed only where the program allows it.
#pragma once

#include "host/descriptor.h"
#include "host/file_system.h"

#include <sys/stat.h>

#include <string>

namespace tagspin::host {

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

// Follows path one component at a time from the working directory (or the root), each link
// only where the program allows it: EACCES for a refused link, ELOOP for too many, EISDIR when
// the path ends in a directory of its own (".", "..", "/"), ENOENT or ENOTDIR for a directory
// on the way that is missing or is none. A missing last entry is no error.
Errno locate(const std::string& path, Place* place);

// Opens the entry of place with flags; through the link for a link of the kernel's own, never
// through a link otherwise (one put in since locate looked fails with ELOOP).
int openPlace(const Place& place, int flags, mode_t mode = 0);

// Whether the located entry may be written: a missing file may be created; a directory or a
// file whose owner write bit is clear may not.
Errno writableTarget(const Place& place);

}  // namespace tagspin::host
