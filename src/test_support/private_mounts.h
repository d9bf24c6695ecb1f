// Mounts of a process's own, for a test that needs an unusual file system (a small tmpfs, one
// without extended attributes, a /proc that is not there) without touching the host's.
#pragma once

#include <string>

namespace tagspin::testing {

// Gives the calling process (a child the test made for it) a mount namespace of its own whose
// mounts reach no other namespace; a process that is not root first makes a user namespace in
// which it is root, its own user and group mapped to root. Empty when done; otherwise what the
// host refused, to be told in the skip.
std::string enterPrivateMounts();

}  // namespace tagspin::testing
