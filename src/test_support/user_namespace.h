// The tests that need other users, for a tester who is not root: the running test is run again
// in a child that is root of a user namespace of its own, where the board's ids (a member, 4242,
// and nobody, 65534) stand for ids the host lent the tester (newuidmap and /etc/subuid).
#pragma once

#include <optional>
#include <string>

namespace tagspin::testing {

// Whether this process may give files to other users and become them: root, or root of such a
// namespace.
bool canActAsOtherUsers();

// Runs the current test again (its full name as the filter) in a child that is root of a user
// namespace mapping 0 to the tester, 4242 and 65534 to two lent ids; gives its exit status,
// with what it wrote in *output. nullopt with the reason in *why where the host cannot make
// such a namespace (no user namespaces, no newuidmap, no ids lent to the tester).
std::optional<int> rerunWithOtherUsers(std::string* output, std::string* why);

// For a test that needs other users: false where this process can act as them (the test goes
// on); else true, once the test has been run again in such a namespace (failing when it failed
// there, with its output) or skipped with the reason the namespace cannot be made.
bool handledInUserNamespace();

}  // namespace tagspin::testing
