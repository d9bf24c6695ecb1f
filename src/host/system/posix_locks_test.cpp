// The record locks of other processes as the host sees them: only a write lock keeps a run off
// a file; and the bounded write lock the turn is taken with.
#include "host/system/posix_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <string>

#include "host/system/descriptor.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"

namespace tagspin::host {
namespace {

using testing::LockHolder;
using testing::LockKind;

struct HeldCase {
  const char* name;
  LockKind kind;
  bool seen;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class WriteLockHeldElsewhere : public ::testing::TestWithParam<HeldCase> {};

// Through a descriptor open for reading, as a reader of the file has it, and one open for
// writing alike.
TEST_P(WriteLockHeldElsewhere, SeesWriteLocksOnly) {
  testing::TempDir dir;
  testing::writeFile("FILE.TXT", "x\r\n");
  LockHolder holder("FILE.TXT", GetParam().kind);
  ASSERT_TRUE(holder.locked());
  Fd reading(::open("FILE.TXT", O_RDONLY | O_CLOEXEC));
  Fd writing(::open("FILE.TXT", O_WRONLY | O_CLOEXEC));
  EXPECT_EQ(writeLockHeldElsewhere(reading.get()), GetParam().seen);
  EXPECT_EQ(writeLockHeldElsewhere(writing.get()), GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteLockHeldElsewhere,
                         ::testing::Values(HeldCase{"RecordWrite", LockKind::kPosixWrite, true},
                                           HeldCase{"OfdWrite", LockKind::kOfdWrite, true},
                                           HeldCase{"RecordRead", LockKind::kPosixRead, false},
                                           HeldCase{"OfdRead", LockKind::kOfdRead, false},
                                           HeldCase{"FlockExclusive", LockKind::kFlockExclusive,
                                                    false},
                                           HeldCase{"FlockShared", LockKind::kFlockShared, false}),
                         [](const auto& test) { return std::string(test.param.name); });

struct ListedCase {
  const char* name;
  LockKind kind;
  bool listed;
};

void PrintTo(const ListedCase& c, std::ostream* os) { *os << c.name; }

class RecordLockListing : public ::testing::TestWithParam<ListedCase> {};

// Any record lock keeps a write lock out, whoever holds it; a flock lock does not. Another file
// of the same directory is not taken for the one locked.
TEST_P(RecordLockListing, SeesTheRecordLocksOnTheFileOnly) {
  testing::TempDir dir;
  testing::writeFile("FILE.TXT", "");
  testing::writeFile("OTHER.TXT", "");
  struct stat file, other;
  ASSERT_EQ(::stat("FILE.TXT", &file), 0);
  ASSERT_EQ(::stat("OTHER.TXT", &other), 0);
  EXPECT_EQ(recordLockListing(file), LockListing::kUnlocked);
  LockHolder holder("FILE.TXT", GetParam().kind);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(recordLockListing(file),
            GetParam().listed ? LockListing::kLocked : LockListing::kUnlocked);
  EXPECT_EQ(recordLockListing(other), LockListing::kUnlocked);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLockListing,
                         ::testing::Values(ListedCase{"RecordWrite", LockKind::kPosixWrite, true},
                                           ListedCase{"OfdWrite", LockKind::kOfdWrite, true},
                                           ListedCase{"RecordRead", LockKind::kPosixRead, true},
                                           ListedCase{"OfdRead", LockKind::kOfdRead, true},
                                           ListedCase{"FlockExclusive", LockKind::kFlockExclusive,
                                                      false}),
                         [](const auto& test) { return std::string(test.param.name); });

bool neverWorthIt(int, const void*) { return false; }

TEST(TakeWriteLock, TakesAFreeFileAndGivesUpOnAHeldOne) {
  testing::TempDir dir;
  testing::writeFile("TURN", "");
  Fd fd(::open("TURN", O_RDWR | O_CLOEXEC));
  {
    LockHolder holder("TURN", LockKind::kOfdWrite);
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(takeWriteLock(fd.get(), Deadline::after(50)), EAGAIN);
    EXPECT_EQ(takeWriteLock(fd.get(), Deadline::after(60 * 1000), neverWorthIt), ESTALE);
  }
  EXPECT_EQ(takeWriteLock(fd.get(), Deadline::after(0)), 0);
  LockHolder other("TURN", LockKind::kOfdWrite);
  EXPECT_FALSE(other.locked());
  releaseLock(fd.get());
  LockHolder after("TURN", LockKind::kOfdWrite);
  EXPECT_TRUE(after.locked());
}

}  // namespace
}  // namespace tagspin::host
