/*
 * Puts each question to the system and keeps no state, so an answer holds only for that moment.
 */
#include "host/files/entry_owner.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tagspin::host {

Errno ownershipOf(const std::string& path, Ownership* out) {
  struct stat st;
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return errno;
  out->owner = st.st_uid;
  out->group = st.st_gid;
  out->mode = st.st_mode & 07777;
  return 0;
}

bool mayWrite(const std::string& path, bool directory) {
  // Changing a directory's entries takes search permission besides write.
  const int how = directory ? (W_OK | X_OK) : W_OK;
  return ::faccessat(AT_FDCWD, path.empty() ? "." : path.c_str(), how, AT_EACCESS) == 0;
}

std::string userName(uid_t user) {
  // A later getpwuid call may overwrite the entry, so the name is copied out.
  const passwd* entry = ::getpwuid(user);
  return entry != nullptr ? std::string(entry->pw_name) : std::to_string(user);
}

uid_t effectiveUser() { return ::geteuid(); }

}  // namespace tagspin::host
