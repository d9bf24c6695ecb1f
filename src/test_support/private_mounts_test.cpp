// A process with mounts of its own mounts what it needs where it likes; the test's own view of
// the directory stays as it was.
#include "test_support/private_mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test_support/child_process.h"
#include "test_support/files.h"

namespace tagspin::testing {
namespace {

TEST(PrivateMounts, AMountMadeThereStaysThere) {
  TempDir dir;
  ASSERT_EQ(::mkdir("MNT", 0755), 0);
  const std::string answer = textFromChild([&] {
    const std::string why = enterPrivateMounts();
    if (!why.empty()) return "skip: " + why;
    if (::mount("none", (dir.path() + "/MNT").c_str(), "tmpfs", 0, "size=16k") != 0) {
      return std::string("skip: no tmpfs could be mounted");
    }
    writeFile(dir.path() + "/MNT/INSIDE.TXT", "x");
    return std::string(exists(dir.path() + "/MNT/INSIDE.TXT") ? "mounted" : "not written");
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "mounted");
  EXPECT_EQ(entriesOf(dir.path() + "/MNT"), std::set<std::string>{});
}

}  // namespace
}  // namespace tagspin::testing
