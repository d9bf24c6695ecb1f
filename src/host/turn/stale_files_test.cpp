// Which leftovers of killed runs a run may take away: exactly the program's own temporary
// names, of the run's own user, whose process is gone and that are more than ten minutes old.
#include "host/turn/stale_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace tagspin::host {
namespace {

// One row: the name handed to temporaryNameProcess and the id it must return. Zero can stand for
// refusal because a leading zero is refused, so no accepted name yields it.
struct NameCase {
  const char* name;
  pid_t process;  // 0: not a temporary name of the program's
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failing row prints as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class TemporaryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(TemporaryName, GivesTheProcessOfExactlyTheProgramsOwnNames) {
  EXPECT_EQ(temporaryNameProcess(GetParam().name), GetParam().process);
}

// 2147483648 passes the pid_t maximum by one and is refused inside the digit loop; "-ab-1" fails
// because the second hyphen is no hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryName,
    ::testing::Values(NameCase{".tagspin-4242-1f2e3d0", 4242}, NameCase{".tagspin-1-0", 1},
                      NameCase{".tagspin-7-0123456789abcdef", 7},      // 16 digits
                      NameCase{".tagspin-7-0123456789abcdef0", 0},     // 17
                      NameCase{".tagspin-2147483647-ab", 2147483647},  // the largest process id
                      NameCase{".tagspin-2147483648-ab", 0}, NameCase{".tagspin-04242-ab", 0},
                      NameCase{".tagspin-4242-", 0}, NameCase{".tagspin-4242", 0},
                      NameCase{".tagspin--ab", 0}, NameCase{".tagspin-4242-AB", 0},
                      NameCase{".tagspin-4242-ab.x", 0}, NameCase{".tagspin-4242-ab-1", 0},
                      NameCase{"x.tagspin-4242-ab", 0}, NameCase{".tagspin.turn", 0},
                      NameCase{".Tagspin-4242-ab", 0}, NameCase{"", 0}));

TEST(TemporaryName, OfThisProcessIsOneOfItsOwn) {
  EXPECT_EQ(temporaryNameProcess(temporaryName(::getpid(), 0)), ::getpid());
  // Attempt 101 is appended as "65" straight after the nanoseconds. Those stay below 10^9, at most
  // 8 hexadecimal digits, and a 32-bit attempt adds at most 8, so the 16-digit limit holds.
  EXPECT_EQ(temporaryNameProcess(temporaryName(::getpid(), 101)), ::getpid());
}

// The status of a leftover as the sweep sees it.
struct stat leftover(mode_t kind, nlink_t links, uid_t owner, std::int64_t modified) {
  struct stat st = {};
  // The permission bits sit beside the file type and must not sway S_ISREG.
  st.st_mode = kind | 0644;
  st.st_nlink = links;
  st.st_uid = owner;
  st.st_mtim.tv_sec = static_cast<time_t>(modified);
  return st;
}

constexpr uid_t kUser = 1234;
// A fixed clock makes the ages exact to the second.
constexpr std::int64_t kNow = 2000000000;

struct StaleCase {
  // Also the test's name suffix through the generator below, so it must be unique and hold no
  // hyphens, dots or spaces.
  const char* name;
  struct stat status;
  bool processGone;
  bool stale;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleTemporary : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleTemporary, OnlyTheUsersOwnDeadAndOldPlainFiles) {
  EXPECT_EQ(isStaleTemporary(GetParam().status, kUser, GetParam().processGone, kNow),
            GetParam().stale);
}

// Each row expected false breaks a single condition and meets the others, so a failure points at
// its check. The limit is strict: 601 seconds is stale, 600 is not, and a future time gives -3600.
INSTANTIATE_TEST_SUITE_P(
    Leftovers, StaleTemporary,
    ::testing::Values(
        StaleCase{"DeadAndOld", leftover(S_IFREG, 1, kUser, kNow - 601), true, true},
        StaleCase{"TenMinutesExactly", leftover(S_IFREG, 1, kUser, kNow - 600), true, false},
        StaleCase{"ProcessAlive", leftover(S_IFREG, 1, kUser, kNow - 3600), false, false},
        StaleCase{"AnotherUsers", leftover(S_IFREG, 1, kUser + 1, kNow - 3600), true, false},
        StaleCase{"RootsForAUser", leftover(S_IFREG, 1, 0, kNow - 3600), true, false},
        StaleCase{"SecondName", leftover(S_IFREG, 2, kUser, kNow - 3600), true, false},
        StaleCase{"Link", leftover(S_IFLNK, 1, kUser, kNow - 3600), true, false},
        StaleCase{"Directory", leftover(S_IFDIR, 1, kUser, kNow - 3600), true, false},
        StaleCase{"Fifo", leftover(S_IFIFO, 1, kUser, kNow - 3600), true, false},
        StaleCase{"FromTheFuture", leftover(S_IFREG, 1, kUser, kNow + 3600), true, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin::host
