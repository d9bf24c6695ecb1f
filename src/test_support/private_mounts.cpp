#include "test_support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/system/descriptor.h"

namespace tagspin::testing {
namespace {

std::string refused(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes text as the whole of a /proc control file.
bool put(const char* path, const std::string& text) {
  host::Fd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd.isOpen() && host::writeAll(fd.get(), text) == 0;
}

}  // namespace

std::string enterPrivateMounts() {
  const uid_t user = ::geteuid();
  const gid_t group = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return refused("no mount namespace of its own, nor a user namespace to make one in");
    }
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(group) + " 1")) {
      return refused("the user namespace's ids cannot be mapped");
    }
  }
  // Nothing mounted from here on may reach the namespace the process came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return refused("the mounts cannot be made private");
  }
  return "";
}

}  // namespace tagspin::testing
