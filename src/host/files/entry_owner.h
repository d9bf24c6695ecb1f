// Who owns an entry and who may write it, as a look at a board before any run needs to know:
// it only asks, and changes nothing.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/files/file_system.h"

namespace tagspin::host {

struct Ownership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // the permission bits, set-id and sticky bits included
};

// The owner, group and permission bits of what path names (a symbolic link followed; an empty
// path is the working directory); ENOENT when nothing is there.
[[nodiscard]] Errno ownershipOf(const std::string& path, Ownership* out);

// Whether this process may write what path names (a directory also searched), by its
// effective user and groups.
bool mayWrite(const std::string& path, bool directory);

// The user's login name, or the number where the host knows none.
std::string userName(uid_t user);

// The effective user of this process.
uid_t effectiveUser();

}  // namespace tagspin::host
