// The real program started with some of descriptors 0 to 2 closed (as a careless cron line or
// a daemon leaves them): its files hold exactly the bytes they would hold otherwise, with
// nothing of the status line, a report or an error line in them, and what reaches the streams
// left open is what always reaches them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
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

struct Closing {
  const char* name;
  std::vector<int> fds;
  bool closes(int fd) const { return std::find(fds.begin(), fds.end(), fd) != fds.end(); }
};

const Closing kClosings[] = {
    {"Input", {0}}, {"Output", {1}}, {"Error", {2}}, {"OutputAndError", {1, 2}}, {"All", {0, 1, 2}},
};

// A normal run, a trapped failure before anything is written, one while the say file is
// written, and one of the error log itself, each with its files, report and lines.
std::vector<FaultRow> rows() {
  std::vector<FaultRow> chosen;
  for (const FaultRow& row : testing::realFaultRows()) {
    const std::string name = row.name;
    if (name == "Config_MissingFile" || name == "Probe_MissingFile" || name == "Say_FullDisk" ||
        name == "ErrorLog_FullDisk" || name == "PositionRead_Lock") {
      chosen.push_back(row);
    }
  }
  return chosen;
}

class ClosedStandardStreams : public ::testing::TestWithParam<std::tuple<FaultRow, Closing>> {};

TEST_P(ClosedStandardStreams, LeaveTheFilesWithExactlyTheirBytes) {
  const auto& [row, closing] = GetParam();
  TempDir dir;
  testing::ArrangedRow arranged = testing::arrangeRow(row, dir.path());
  ASSERT_FALSE(HasFailure()) << "the row could not be made";
  const std::vector<int> fds = closing.fds;
  const RunResult result = runTagspin(dir.path(), arranged.arguments,
                                      {.fileSizeLimit = row.fileSizeLimit, .beforeStart = [fds] {
                                         for (int fd : fds) ::close(fd);
                                         return 0;
                                       }});
  arranged.holder.reset();
  EXPECT_EQ(result.status, row.status);
  EXPECT_EQ(result.output, closing.closes(1) ? "" : withHere(row.output, arranged.here));
  // Standard error closed: the files alone are checked.
  const std::string errors =
      closing.closes(2) ? withHere(row.errors, arranged.here, dir.path()) : result.errors;
  testing::expectRowFiles(row, dir.path(), errors);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosedStandardStreams,
                         ::testing::Combine(::testing::ValuesIn(rows()),
                                            ::testing::ValuesIn(kClosings)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  std::get<1>(test.param).name + "Closed";
                         });

}  // namespace
}  // namespace tagspin
