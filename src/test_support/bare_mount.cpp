#include "test_support/bare_mount.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tagspin::testing {
namespace {

enum CannotMount { kNoNamespace = 201, kNotPrivate, kNoMount, kNoDirectory, kKeepsAttributes };

}  // namespace

std::optional<int> inFileSystemWithoutAttributes(const std::string& directory,
                                                 const std::function<int()>& body,
                                                 std::string* why) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    // The mount stays in this namespace: nothing is passed back to the parent's.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNotPrivate);
    if (::mount("none", directory.c_str(), "ramfs", 0, nullptr) != 0) ::_exit(kNoMount);
    if (::chdir(directory.c_str()) != 0) ::_exit(kNoDirectory);
    { std::ofstream("PROBE") << "x"; }
    if (::setxattr("PROBE", "user.probe", "x", 1, 0) == 0 || errno != ENOTSUP) {
      ::_exit(kKeepsAttributes);
    }
    ::unlink("PROBE");
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) {
    *why = "no child process";
    return std::nullopt;
  }
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case kNoNamespace:
      *why = "no mount namespace of its own (unshare refused)";
      return std::nullopt;
    case kNotPrivate:
    case kNoMount:
      *why = "not allowed to mount a ramfs";
      return std::nullopt;
    case kNoDirectory:
      *why = "the mounted ramfs cannot be entered";
      return std::nullopt;
    case kKeepsAttributes:
      *why = "this host's ramfs keeps user extended attributes";
      return std::nullopt;
    default:
      return WEXITSTATUS(status);
  }
}

}  // namespace tagspin::testing
