/*
 * Runs the current test a second time in a forked child that is root of its own user namespace.
 * handledInUserNamespace decides whether that is needed and turns the outcome into a skip or into
 * checks. In rerunWithOtherUsers two pipes fix the order: the child unshares and reports on ready,
 * the parent maps the ids from outside and answers on go, and only then does the child execute the
 * test binary again. A third pipe carries its output back.
 */
#include "test_support/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_support/child_process.h"

namespace tagspin::testing {
namespace {

// Set for the rerun, so a test still not root there gives up instead of forking again.
constexpr const char* kInNamespace = "TAGSPIN_TEST_IN_USER_NAMESPACE";

// The start of the first id range /etc/subuid (or subgid) lends the user that holds at least
// count ids; empty when none.
std::string lentRange(const char* file, unsigned id, std::size_t count) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string who, start, size;
    if (std::getline(fields, who, ':') && std::getline(fields, start, ':') &&
        std::getline(fields, size) && who == std::to_string(id) && std::stoul(size) >= count) {
      return start;
    }
  }
  return "";
}

// Runs the helper (newuidmap or newgidmap) for the child: 0 as the tester's own id, each of ids
// as one of the lent ones.
bool mapIds(const char* helper, pid_t child, unsigned own, const std::string& lent,
            const std::vector<unsigned>& ids) {
  const unsigned long base = std::stoul(lent);
  std::string command =
      std::string(helper) + " " + std::to_string(child) + " 0 " + std::to_string(own) + " 1";
  // Each triple is inside id, outside id, length. With own 1000, lent 100000 and ids 4242 and
  // 65534 the triples are 0 1000 1, 4242 100000 1 and 65534 100001 1.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    command += " " + std::to_string(ids[i]) + " " + std::to_string(base + i) + " 1";
  }
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// Also true in the rerun, where id 0 is mapped, so the test body goes on there.
bool canActAsOtherUsers() { return ::geteuid() == 0; }

std::optional<int> rerunWithOtherUsers(std::string* output, std::string* why,
                                       const std::vector<unsigned>& ids) {
  if (std::getenv(kInNamespace) != nullptr) {
    *why = "already in the user namespace and not root there";
    return std::nullopt;
  }
  const unsigned uid = ::getuid();
  const unsigned gid = ::getgid();
  // Lent by name in the files, or by number.
  std::string uids = lentRange("/etc/subuid", uid, ids.size());
  std::string gids = lentRange("/etc/subgid", gid, ids.size());
  if (uids.empty() || gids.empty()) {
    *why = "fewer than " + std::to_string(ids.size()) +
           " ids lent to this user in /etc/subuid and /etc/subgid";
    return std::nullopt;
  }
  // Needs a running test: current_test_info is null outside one.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  int ready[2], go[2], out[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(out) != 0) {
    *why = "no pipes";
    return std::nullopt;
  }
  pid_t child = ::fork();
  if (child == 0) {
    char byte = ::unshare(CLONE_NEWUSER) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    if (byte != 'y' || ::read(go[0], &byte, 1) != 1 || byte != 'y') ::_exit(120);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::setenv(kInNamespace, "1", 1);
    std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"),
                               const_cast<char*>(filter.c_str()), nullptr};
    ::execv("/proc/self/exe", argv.data());
    ::_exit(121);
  }
  ::close(out[1]);
  char byte = 'n';
  bool mapped = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
  if (!mapped) *why = "no user namespace of its own (unshare refused)";
  if (mapped && (!mapIds("newuidmap", child, uid, uids, ids) ||
                 !mapIds("newgidmap", child, gid, gids, ids))) {
    mapped = false;
    *why = "newuidmap and newgidmap (package uidmap) could not map the lent ids";
  }
  // Answered on failure too, so a child waiting on go exits with 120 instead of hanging.
  byte = mapped ? 'y' : 'n';
  (void)!::write(go[1], &byte, 1);
  // Read before waiting for the exit: a child that filled the pipe would block and never end.
  const std::string text = readToEnd(out[0]);
  for (int fd : {ready[0], ready[1], go[0], go[1], out[0]}) ::close(fd);
  const int status = waitForExit(child);
  if (!mapped) return std::nullopt;
  *output = text;
  return status;
}

bool handledInUserNamespace(const std::vector<unsigned>& ids) {
  if (canActAsOtherUsers()) return false;
  std::string output, why;
  const std::optional<int> status = rerunWithOtherUsers(&output, &why, ids);
  if (!status) {
    // GTEST_SKIP returns from the function it stands in without a value, hence the void lambda.
    [&] { GTEST_SKIP() << "other users need root or a user namespace with lent ids: " << why; }();
  } else if (output.find("[  SKIPPED ]") != std::string::npos) {
    [&] { GTEST_SKIP() << "skipped in the user namespace:\n" << output; }();
  } else {
    EXPECT_EQ(*status, 0) << "in the user namespace:\n" << output;
    // A filter that matches no test also exits with 0, so the status alone proves nothing.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos)
        << "the test did not run in the user namespace:\n"
        << output;
  }
  return true;
}

}  // namespace tagspin::testing
