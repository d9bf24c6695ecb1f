// A board on a FUSE file system: its server says who owns each entry, so a mount that an
// untrusted user made lends no trust to the owners it shows.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/private_mounts.h"

namespace tagspin {
namespace {

using testing::contentOf;
using testing::kNobody;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct MounterRow {
  const char* name;
  int mounter;    // who mounts the board's view
  bool followed;  // whether root's run follows the link the view shows as root's
};

void PrintTo(const MounterRow& row, std::ostream* out) { *out << row.name; }

class FuseBoard : public ::testing::TestWithParam<MounterRow> {};

// Mounts bindfs as user, showing every entry of source as root's, at target; the status of the
// mount program (127 when it cannot be started).
int mountRootLookingView(int user, const std::string& source, const std::string& target) {
  return testing::runInChild([&] {
    if (user != 0 && !testing::becomeUser(user)) return 126;
    ::execlp("bindfs", "bindfs", "-o", "allow_other", "--force-user=root", "--force-group=root",
             source.c_str(), target.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

// A member serves the board's directory through bindfs (a FUSE file system any user may mount
// where /etc/fuse.conf allows others in), showing their own link to a root-only file as root's:
// root's run must not follow it. The same view mounted by root is root's own word.
TEST_P(FuseBoard, TrustsTheOwnersShownOnlyOnATrustedUsersMount) {
  const MounterRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system for others needs root";
  if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string source = dir.path() + "/SOURCE";
  const std::string board = dir.path() + "/BOARD";
  const std::string victim = dir.path() + "/VICTIM.TXT";
  writeFile(victim, "victim\r\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  writeFile(source + "/TAGSPIN.TXT", "the member's line\r\n");
  ASSERT_EQ(::symlink(victim.c_str(), (source + "/TAGSPIN.SAY").c_str()), 0);
  for (const std::string& path :
       {source, board, source + "/TAGSPIN.TXT", source + "/TAGSPIN.SAY"}) {
    ASSERT_EQ(::lchown(path.c_str(), row.mounter, row.mounter), 0) << path;
  }

  const std::string answer = testing::textFromChild([&]() -> std::string {
    if (const std::string refused = testing::enterPrivateMounts(); !refused.empty()) {
      return "skip: " + refused;
    }
    // Within this namespace alone: users may let others into their mounts, and may open the
    // FUSE device (as they may on a usual host, where it is mode 666).
    const std::string conf = dir.path() + "/fuse.conf";
    writeFile(conf, "user_allow_other\n");
    const std::string devices = dir.path() + "/DEV";
    if (::mkdir(devices.c_str(), 0755) != 0 ||
        ::mount("tmpfs", devices.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        ::mknod((devices + "/fuse").c_str(), S_IFCHR | 0666, ::makedev(10, 229)) != 0 ||
        ::chmod((devices + "/fuse").c_str(), 0666) != 0 ||
        ::mount((devices + "/fuse").c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr) != 0) {
      return "skip: cannot set up FUSE for users here: " + std::string(std::strerror(errno));
    }
    const int mounted = mountRootLookingView(row.mounter, source, board);
    if (mounted == 127) return "skip: bindfs is not installed (scripts/deps.sh installs it)";
    if (mounted != 0)
      return "skip: bindfs could not mount (status " + std::to_string(mounted) + ")";
    const testing::RunResult result = testing::runTagspin(board);
    ::umount2(board.c_str(), MNT_DETACH);
    return std::to_string(result.status) + "\n" + result.errors;
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  if (row.followed) {
    EXPECT_EQ(answer, "0\n");
    EXPECT_EQ(readFile(victim), "the member's line\r\n");
  } else {
    EXPECT_NE(answer.find("TAGSPIN.SAY (./TAGSPIN.SAY): a symbolic link not of the run's user"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.rfind("0\n", 0), 0u) << answer;  // refused and logged
    EXPECT_EQ(readFile(victim), "victim\r\n");
    EXPECT_NE(contentOf(source + "/ERROR.LOG").value_or("").find("# 75"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FuseBoard,
                         ::testing::Values(MounterRow{"AMembersMountLendsNoTrust", kNobody, false},
                                           MounterRow{"RootsOwnMountIsTrusted", 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tagspin
