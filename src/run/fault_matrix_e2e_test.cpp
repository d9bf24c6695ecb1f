// The fault matrix against the real program: every row whose fault a real host makes (a
// missing file or directory, a clear write bit, a directory in place of a file, a lock held by
// another process, a file size limit, a removed or unwritable working directory, a bad name, a
// line beyond the limit). Every row
// checks the exit status, what reached standard output (the screen report, redirected, or the
// default report), the error log's bytes, and that the position file and the say file hold
// either what they held before the run or their whole new content.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"

namespace tagspin {
namespace {

using testing::afterRun;
using testing::drivePath;
using testing::FaultRow;
using testing::hiddenEntriesOf;
using testing::LockHolder;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::withHere;

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrix, EndsByItselfReportsTheFaultAndKeepsEveryFileWhole) {
  const FaultRow& row = GetParam();
  TempDir dir;
  const std::string here = drivePath(dir.path());
  testing::writeMatrixStart();
  row.arrange(here);
  std::string runIn = dir.path();
  if (row.removedWorkingDirectory) {
    runIn += "/GONE";
    ASSERT_EQ(::mkdir(runIn.c_str(), 0755), 0);
  }
  std::vector<std::string> arguments;
  for (const std::string& a : row.arguments) arguments.push_back(withHere(a, here));

  std::optional<LockHolder> holder;
  if (row.lockedFile != nullptr) {
    holder.emplace(dir.path() + "/" + row.lockedFile, row.lock);
    ASSERT_TRUE(holder->locked());
  }
  // Root writes where it likes: the run takes the rights of an ordinary user.
  const bool asNobody = row.unwritableDirectory && ::geteuid() == 0;
  if (asNobody && !testing::userCanRunTagspin(testing::kNobody)) {
    GTEST_SKIP() << "the user nobody cannot reach " << TAGSPIN_BINARY
                 << ", so an unwritable directory cannot be shown to root";
  }
  if (row.unwritableDirectory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  const RunResult result = runTagspin(runIn, arguments,
                                      {.fileSizeLimit = row.fileSizeLimit,
                                       .removeWorkingDirectory = row.removedWorkingDirectory,
                                       .user = asNobody ? testing::kNobody : -1});
  if (row.unwritableDirectory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  }
  holder.reset();

  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.output, withHere(row.output, here));
  EXPECT_EQ(result.errors, withHere(row.errors, here, dir.path()));
  EXPECT_EQ(afterRun("ERROR.LOG"), withHere(row.errorLog, here));
  EXPECT_EQ(afterRun("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(afterRun("TAGSPIN.SAY"), row.sayFile);
  // A failed rewrite leaves no half-made file behind, under any hidden name.
  EXPECT_EQ(hiddenEntriesOf(dir.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(testing::realFaultRows()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
