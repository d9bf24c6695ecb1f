// The tests that need other users, for a tester who is not root: the running test is run again
// in a child that is root of a user namespace of its own, where the ids the test names (by
// default the board's member, 4242, and nobody, 65534) stand for ids the host lent the tester
// (newuidmap and /etc/subuid), each as a user and as a group.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tagspin::testing {

// Whether this process may give files to other users and become them: root, or root of such a
// namespace.
bool canActAsOtherUsers();

// The ids a test that needs other users takes when it names none.
inline const std::vector<unsigned> kBoardIds = {4242, 65534};

// Runs the current test again (its full name as the filter) in a child that is root of a user
// namespace mapping 0 to the tester and each of ids (users and groups alike) to an id lent to
// the tester; gives its exit status, with what it wrote in *output. nullopt with the reason in
// *why where the host cannot make such a namespace (no user namespaces, no newuidmap, fewer ids
// lent to the tester than asked for).
std::optional<int> rerunWithOtherUsers(std::string* output, std::string* why,
                                       const std::vector<unsigned>& ids = kBoardIds);

// For a test that needs other users (ids, as users and as groups): false where this process
// can act as them (the test goes on); else true, once the test has been run again in such a
// namespace (failing when it failed there, with its output) or skipped with the reason the
// namespace cannot be made.
bool handledInUserNamespace(const std::vector<unsigned>& ids = kBoardIds);

}  // namespace tagspin::testing
