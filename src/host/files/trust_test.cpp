#include "host/files/trust.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "test_support/child_process.h"
#include "test_support/private_mounts.h"

namespace tagspin::host {
namespace {

constexpr uid_t kSysop = 4242;   // the board's owner
constexpr uid_t kMember = 4343;  // anyone else
constexpr gid_t kBoardGroup = 4242;

struct BoardRow {
  const char* name;
  mode_t aboveMode;  // of the directory the board lies in
  uid_t aboveOwner;
  mode_t boardMode;
  bool sysopTrusted;
};

void PrintTo(const BoardRow& row, std::ostream* out) { *out << row.name; }

class BoardOwner : public ::testing::TestWithParam<BoardRow> {};

// The board's owner is trusted only where nobody but a directory's own owner and root may write
// any directory above the board: otherwise a member could have put a directory of their own in
// its place. The run's user and root are trusted anywhere, nobody else ever. The board lies on
// a tmpfs of the test's own at /mnt, so that the directories above it are known.
TEST_P(BoardOwner, IsTrustedOnlyWhereNoOtherMayReplaceTheBoard) {
  const BoardRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs and giving it to users needs root";
  const std::string answer = tagspin::testing::textFromChild([&]() -> std::string {
    if (const std::string refused = tagspin::testing::enterPrivateMounts(); !refused.empty()) {
      return "skip: " + refused;
    }
    if (::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) {
      return "skip: no tmpfs at /mnt: " + std::string(std::strerror(errno));
    }
    if (::mkdir("/mnt/ABOVE", 0) != 0 || ::chown("/mnt/ABOVE", row.aboveOwner, kBoardGroup) != 0 ||
        ::chmod("/mnt/ABOVE", row.aboveMode) != 0 || ::mkdir("/mnt/ABOVE/BOARD", 0) != 0 ||
        ::chown("/mnt/ABOVE/BOARD", kSysop, kBoardGroup) != 0 ||
        ::chmod("/mnt/ABOVE/BOARD", row.boardMode) != 0 || ::chdir("/mnt/ABOVE/BOARD") != 0) {
      return "cannot set up the board: " + std::string(std::strerror(errno));
    }
    Trust trust;
    std::string trusted;
    for (uid_t user : {uid_t{0}, kSysop, kMember}) trusted += trust.trustsOwner(user) ? 'y' : 'n';
    return trusted;
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, row.sysopTrusted ? "yyn" : "ynn");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BoardOwner,
    ::testing::Values(BoardRow{"BelowDirectoriesOnlyTheirOwnersWrite", 0755, 0, 02775, true},
                      BoardRow{"BelowAnotherUsersOwnDirectory", 0755, kMember, 0755, true},
                      BoardRow{"BelowAGroupWritableDirectory", 02775, 0, 02775, false},
                      BoardRow{"BelowADirectoryOnlyItsGroupMayWrite", 0730, 0, 0755, false},
                      BoardRow{"BelowAStickyDirectoryEveryoneWrites", 01777, 0, 0755, false},
                      BoardRow{"BelowADirectoryOnlyOthersMayWrite", 0702, 0, 0755, false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tagspin::host
