// The fault matrix run in the test's own process, on the real host file system behind the
// fault wrapper: every row, the device conditions no real disk produces on demand (not ready,
// unknown medium, a write fault, an I/O error) included. Every row checks the exit status,
// what a redirected standard output would get, the screen, the error log's bytes, and that the
// position file and the say file hold either what they held before the run or their whole new
// content.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/fault_file_system.h"
#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/in_process_run.h"

namespace tagspin {
namespace {

using testing::FaultRow;
using testing::occurrences;
using testing::withHere;

// The largest file this process may write, for the length of one run; the signal for passing
// the limit is ignored meanwhile, so the write just fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (bytes == RLIM_INFINITY) return;
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    EXPECT_TRUE(active_) << "cannot limit the file size";
  }
  ~FileSizeLimit() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
  bool active_ = false;
};

class FaultMatrixInProcess : public ::testing::TestWithParam<FaultRow>,
                             public testing::InProcessRun {
 protected:
  testing::FaultFileSystem faults{real};
};

TEST_P(FaultMatrixInProcess, EndsByItselfReportsTheFaultAndKeepsEveryFileWhole) {
  const FaultRow& row = GetParam();
  testing::ArrangedRow arranged = testing::arrangeRow(row, dir.path());
  ASSERT_FALSE(HasFailure()) << "the row could not be made";
  if (row.injected) faults.inject(*row.injected);
  if (row.removedWorkingDirectory) {
    const std::string gone = dir.path() + "/GONE";
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
  }
  if (row.unwritableDirectory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  }
  // Root writes where it likes: the run takes the rights of an ordinary user for a moment.
  const bool asNobody = row.unwritableDirectory && ::geteuid() == 0;
  if (asNobody) {
    ASSERT_EQ(::seteuid(testing::kNobody), 0);
  }
  int status;
  {
    FileSizeLimit limit(row.fileSizeLimit);
    status = runOver(faults, arranged.arguments);
  }
  if (asNobody) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  if (row.unwritableDirectory) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  }
  arranged.holder.reset();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);

  const std::string output = withHere(row.output, arranged.here);
  EXPECT_EQ(status, row.status);
  if (row.status == 255) {
    EXPECT_EQ(streams.output, output);
    EXPECT_EQ(screen.redirected, "");
    EXPECT_EQ(screen.clears, 0);
  } else {
    EXPECT_EQ(streams.output, "");
    EXPECT_EQ(screen.redirected, output);
    // Each report clears the screen; each attempt at the error log sounds the bell.
    EXPECT_EQ(screen.clears, occurrences(output, "Execution Error #"));
    EXPECT_EQ(screen.bells, occurrences(output, "\a"));
    EXPECT_EQ(screen.cursorRow, 25);
    EXPECT_EQ(screen.cursorColumn, 1);
  }
  testing::expectRowFiles(row, dir.path(), streams.errors);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrixInProcess, ::testing::ValuesIn(testing::faultMatrix()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
