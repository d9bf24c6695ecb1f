// A file system that keeps no extended attributes, for tests of a host without them: a ramfs
// mounted in a mount namespace of a child process's own, so nothing outside the child sees it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tagspin::testing {

// Runs body in a child process whose working directory is the root of a fresh ramfs mounted on
// directory (an empty directory) in the child's own mount namespace; gives body's exit status
// (body keeps to 0 to 199). nullopt, with the reason in *why, when this machine cannot make
// such a mount (no mount namespaces, not allowed to mount, or a ramfs that keeps attributes).
std::optional<int> inFileSystemWithoutAttributes(const std::string& directory,
                                                 const std::function<int()>& body,
                                                 std::string* why);

}  // namespace tagspin::testing
