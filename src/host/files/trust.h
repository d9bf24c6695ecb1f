// Whom a run trusts with what steers it: the symbolic links it follows, the FIFOs and devices
// it opens, the files it writes in place and its configuration file. Decided once for the run.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <optional>
#include <utility>
#include <vector>

namespace tagspin::host {

class Trust {
 public:
  // The run's own user is asked at the first need, and then kept.
  Trust() = default;

  // Whether an entry of this status, on the file system fs describes (statfs of the entry or
  // its directory), belongs to a trusted owner: the run's user, root, or the working
  // directory's owner (the board's sysop) when no directory above the working directory may be
  // written by anyone but its owner and root. A FUSE file system that a user outside those
  // mounted lends no trust to any owner it shows.
  bool owns(const struct statfs& fs, const struct stat& entry);

  // The same for an owner alone, without regard to the file system (for a test, and for the
  // user a FUSE mount names).
  bool trustsOwner(uid_t owner);

 private:
  // The working directory's owner when it is trusted, found at the first need.
  std::optional<uid_t> boardOwner();
  // Whether the FUSE mount of that device was made by a trusted user.
  bool mountLendsTrust(dev_t device);

  uid_t user();

  std::optional<uid_t> user_;
  std::optional<std::optional<uid_t>> boardOwner_;  // outer: asked yet
  std::vector<std::pair<dev_t, bool>> fuseMounts_;  // asked already: device, lends trust
};

// Whether the directory of that status takes entries from anyone besides its owner (its group
// or everyone may write it, sticky or not).
inline bool othersMayWrite(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace tagspin::host
