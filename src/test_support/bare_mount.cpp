/*
 * Runs a callback in a forked child that first mounts a ramfs over a directory and probes that it
 * refuses user attributes. A setup step that fails ends the child with its own exit code, which
 * the parent turns into nullopt and a reason. Other statuses are returned as they are.
 */
#include "test_support/bare_mount.h"

#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "test_support/child_process.h"
#include "test_support/private_mounts.h"

namespace tagspin::testing {
namespace {

// Lies above body's 0 to 199 and below 256, so each value survives as an exit status and cannot
// pass for a result.
enum CannotMount { kNoNamespace = 201, kNoMount, kNoDirectory, kKeepsAttributes };

}  // namespace

std::optional<int> inFileSystemWithoutAttributes(const std::string& directory,
                                                 const std::function<int()>& body,
                                                 std::string* why) {
  const int status = runInChild([&] {
    // The mount stays in this namespace: nothing is passed back to the parent's.
    if (!enterPrivateMounts().empty()) return int{kNoNamespace};
    if (::mount("none", directory.c_str(), "ramfs", 0, nullptr) != 0) return int{kNoMount};
    if (::chdir(directory.c_str()) != 0) return int{kNoDirectory};
    { std::ofstream("PROBE") << "x"; }
    // errno counts only after a failed call, so success is tested first.
    if (::setxattr("PROBE", "user.probe", "x", 1, 0) == 0 || errno != ENOTSUP) {
      return int{kKeepsAttributes};
    }
    ::unlink("PROBE");
    return body();
  });
  if (status < 0) {
    *why = "no child process";
    return std::nullopt;
  }
  switch (status) {
    case kNoNamespace:
      *why = "no mount namespace of its own, nor private mounts in one";
      return std::nullopt;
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
      return status;
  }
}

}  // namespace tagspin::testing
