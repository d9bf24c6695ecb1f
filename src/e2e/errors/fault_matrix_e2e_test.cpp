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

#include <string>
#include <vector>

#include "test_support/fault_matrix.h"
#include "test_support/files.h"

namespace tagspin {
namespace {

using testing::FaultRow;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::withHere;

class FaultMatrix : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultMatrix, EndsByItselfReportsTheFaultAndKeepsEveryFileWhole) {
  const FaultRow& row = GetParam();
  TempDir dir;
  testing::ArrangedRow arranged = testing::arrangeRow(row, dir.path());
  ASSERT_FALSE(HasFailure()) << "the row could not be made";
  std::string runIn = dir.path();
  if (row.removedWorkingDirectory) {
    runIn += "/GONE";
    ASSERT_EQ(::mkdir(runIn.c_str(), 0755), 0);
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
  const RunResult result = runTagspin(runIn, arranged.arguments,
                                      {.fileSizeLimit = row.fileSizeLimit,
                                       .removeWorkingDirectory = row.removedWorkingDirectory,
                                       .user = asNobody ? testing::kNobody : -1});
  if (row.unwritableDirectory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  }
  arranged.holder.reset();

  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.output, withHere(row.output, arranged.here));
  testing::expectRowFiles(row, dir.path(), result.errors);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(testing::realFaultRows()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
