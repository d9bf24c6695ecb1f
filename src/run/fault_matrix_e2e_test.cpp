// Real faults against the real program, one row for each file and fault where the fault bites:
// the configuration file, the probe of the trail text file, the position file read and
// rewritten, the say file and the error log, each missing, in a missing directory, read-only,
// replaced by a directory, locked by another process, on a full disk, or misnamed. Every row
// checks the exit status, what reached standard output (the screen report, redirected, or the
// default report), the error log's bytes, and that the position file and the say file hold
// either what they held before the run or their whole new content.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/error_log.h"
#include "errors/error_messages.h"
#include "run/default_report.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"

namespace tagspin {
namespace {

using testing::drivePath;
using testing::exists;
using testing::LockHolder;
using testing::LockKind;
using testing::logRecord;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

// What every row starts from: a three-line trail text file on line 2, and a say file of the
// run before.
constexpr const char* kTrailText = "one\r\ntwo\r\nthree\r\n";
constexpr const char* kOldPosition = "2\r\n";
constexpr const char* kNewPosition = "3\r\n";
constexpr const char* kOldSay = "old say\r\n";
constexpr const char* kNewSay = "two\r\n";
constexpr const char* kEarlierLog = "earlier\r\n";

// What a file is after the run when it holds no bytes to compare.
constexpr const char* kAbsent = "<absent>";
constexpr const char* kDirectory = "<directory>";

// Stands in a row for the drive and directory form of the row's temporary directory.
constexpr std::string_view kHere = "<HERE>";

std::string withHere(std::string text, const std::string& here) {
  for (std::size_t at; (at = text.find(kHere)) != std::string::npos;) {
    text.replace(at, kHere.size(), here);
  }
  return text;
}

// The bytes of path, or what stands in its place.
std::string contentOf(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (!std::filesystem::exists(status)) return kAbsent;
  if (std::filesystem::is_directory(status)) return kDirectory;
  return readFile(path);
}

void makeReadOnly(const char* path) { ASSERT_EQ(::chmod(path, 0444), 0); }
void makeDirectory(const char* path) {
  std::filesystem::remove(path);
  ASSERT_EQ(::mkdir(path, 0755), 0);
}

struct Row {
  const char* name;
  // Makes the fault in the working directory, given the drive and directory form of it.
  std::function<void(const std::string&)> arrange = [](const std::string&) {};
  std::vector<std::string> arguments = {};
  const char* lockedFile = nullptr;
  LockKind lock = LockKind::kPosixWrite;  // when lockedFile is set
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // The run starts in the subdirectory GONE, which it removes before the program starts.
  bool removedWorkingDirectory = false;

  int defaultReport = 0;               // the number of the default report; 0: none
  std::vector<int> reports = {};       // the numbers of the screen reports, in order
  std::string errorLog = kAbsent;      // ERROR.LOG afterwards
  std::string positionFile = kAbsent;  // TAGSPIN.LIN afterwards
  std::string sayFile = kAbsent;       // TAGSPIN.SAY afterwards
};

// Standard output of a trapped run without a terminal: each report's line, and the bell of
// every attempt at the error log; a log written at the first attempt ends with its bell.
std::string trappedOutput(const std::vector<int>& numbers, bool logWritten) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += '\a';
    const auto number = static_cast<int16_t>(numbers[i]);
    out += "Execution Error # " + std::to_string(number) + "  " +
           std::string(errorMessageFor(number).value_or("")) + "\r\n";
  }
  if (logWritten) out += '\a';
  return out;
}

void checkRow(const Row& row) {
  TempDir dir;
  const std::string here = drivePath(dir.path());
  writeFile("TAGSPIN.TXT", kTrailText);
  writeFile("TAGSPIN.LIN", kOldPosition);
  writeFile("TAGSPIN.SAY", kOldSay);
  row.arrange(here);
  std::string runIn = dir.path();
  if (row.removedWorkingDirectory) {
    runIn += "/GONE";
    ASSERT_EQ(::mkdir(runIn.c_str(), 0755), 0);
  }
  std::vector<std::string> arguments;
  for (const std::string& a : row.arguments) arguments.push_back(withHere(a, here));

  RunResult result;
  if (row.lockedFile != nullptr) {
    LockHolder holder(dir.path() + "/" + row.lockedFile, row.lock);
    ASSERT_TRUE(holder.locked());
    result = runTagspin(runIn, arguments,
                        {.fileSizeLimit = row.fileSizeLimit,
                         .removeWorkingDirectory = row.removedWorkingDirectory});
  } else {
    result = runTagspin(runIn, arguments,
                        {.fileSizeLimit = row.fileSizeLimit,
                         .removeWorkingDirectory = row.removedWorkingDirectory});
  }

  const std::string errorLog = withHere(row.errorLog, here);
  if (row.defaultReport != 0) {
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, defaultReportText(static_cast<int16_t>(row.defaultReport), 3));
  } else if (!row.reports.empty()) {
    EXPECT_EQ(result.status, 0);
    // One report alone means the log was written at the first attempt.
    EXPECT_EQ(result.output, trappedOutput(row.reports, row.reports.size() == 1));
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
  }
  EXPECT_EQ(contentOf("ERROR.LOG"), errorLog);
  EXPECT_EQ(contentOf("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(contentOf("TAGSPIN.SAY"), row.sayFile);
  // A failed rewrite leaves no half-made file behind, under any hidden name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// A normal run: the position file and the say file take their whole new content.
Row normal(const char* name, std::function<void(const std::string&)> arrange) {
  return {.name = name,
          .arrange = std::move(arrange),
          .reports = {},
          .errorLog = kAbsent,
          .positionFile = kNewPosition,
          .sayFile = kNewSay};
}

std::vector<Row> matrix() {
  const std::string trail = "TAGSPIN.TXT";
  const std::string say = "TAGSPIN.SAY";
  // The long second line makes the say file larger than the error log record.
  const std::string longLine(300, 'x');
  return {
      // The configuration file, read before the trap is armed: a failure is the default
      // report and exit status 255, and nothing is written.
      normal("Config_MissingFile", [](const std::string&) {}),
      normal("Config_ReadOnly",
             [](const std::string& here) {
               writeFile("TAGSPIN.CFG", here + "\r\n");
               makeReadOnly("TAGSPIN.CFG");
             }),
      normal("Config_Directory", [](const std::string&) { makeDirectory("TAGSPIN.CFG"); }),
      {.name = "Config_Lock",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.CFG", "C:\\\r\n"); },
       .lockedFile = "TAGSPIN.CFG",
       .lock = LockKind::kPosixWrite,
       .defaultReport = 70,
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The probe of the trail text file: trapped before anything is written.
      {.name = "Probe_MissingFile",
       .arrange = [](const std::string&) { std::filesystem::remove("TAGSPIN.TXT"); },
       .reports = {53},
       .errorLog = logRecord(53, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_MissingDirectory",
       .arrange = [](const std::string& here) { writeFile("TAGSPIN.CFG", here + "MISSING\\\r\n"); },
       .reports = {76},
       .errorLog = logRecord(76, std::string(kHere) + "MISSING\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      normal("Probe_ReadOnly", [](const std::string&) { makeReadOnly("TAGSPIN.TXT"); }),
      {.name = "Probe_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.TXT"); },
       .reports = {75},
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_Lock",
       .lockedFile = "TAGSPIN.TXT",
       .lock = LockKind::kFlockExclusive,
       .reports = {70},
       .errorLog = logRecord(70, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // A ninth character puts a period in, so the real one is a second period.
      {.name = "Probe_BadBaseName",
       .arguments = {"/xABCDEFGHI.J"},
       .reports = {64},
       .errorLog = logRecord(64, "ABCDEFGHI.J.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_BadPrefix",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.CFG", "C:\\A+B\\\r\n"); },
       .reports = {64},
       .errorLog = logRecord(64, "C:\\A+B\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The position file read: a failure names it and leaves both files as they were.
      {.name = "PositionRead_MissingFile",
       .arrange = [](const std::string&) { std::filesystem::remove("TAGSPIN.LIN"); },
       .errorLog = kAbsent,
       .positionFile = "2\r\n",  // line 1 taken, line 2 next
       .sayFile = "one\r\n"},
      {.name = "PositionRead_Lock",
       .lockedFile = "TAGSPIN.LIN",
       .lock = LockKind::kPosixWrite,
       .reports = {70},
       .errorLog = logRecord(70, "TAGSPIN.LIN"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The position file rewritten: the last file name still names the trail text file,
      // the position file keeps its old content and the say file is not written.
      {.name = "PositionWrite_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.LIN"); },
       .reports = {75},
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // Not seen as a position file, so the run takes line 1 and fails on the rewrite.
      {.name = "PositionWrite_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.LIN"); },
       .reports = {75},
       .errorLog = logRecord(75, trail),
       .positionFile = kDirectory,
       .sayFile = kOldSay},
      // A read lock lets the position be read and stops the rewrite.
      {.name = "PositionWrite_Lock",
       .lockedFile = "TAGSPIN.LIN",
       .lock = LockKind::kPosixRead,
       .reports = {70},
       .errorLog = logRecord(70, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The error log record is larger than the position file, so it cannot be written
      // either: two attempts, each reported, and the run ends. The log is created, and what
      // the disk took of the record goes again, so no beginning of a record is left for the
      // next one to be glued to.
      {.name = "PositionWrite_FullDisk",
       .fileSizeLimit = 2,
       .reports = {61, 61, 61},
       .errorLog = "",
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The say file: the position file has moved on already; the say file stays as it was.
      normal("Say_MissingFile", [](const std::string&) { std::filesystem::remove("TAGSPIN.SAY"); }),
      {.name = "Say_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.SAY"); },
       .reports = {75},
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      {.name = "Say_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.SAY"); },
       .reports = {75},
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kDirectory},
      {.name = "Say_Lock",
       .lockedFile = "TAGSPIN.SAY",
       .lock = LockKind::kFlockExclusive,
       .reports = {70},
       .errorLog = logRecord(70, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      {.name = "Say_FullDisk",
       .arrange =
           [longLine](const std::string&) {
             writeFile("TAGSPIN.TXT", "one\r\n" + longLine + "\r\nthree\r\n");
           },
       .fileSizeLimit = 200,
       .reports = {61},
       .errorLog = logRecord(61, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},

      // The error log, after a missing trail text file (53): each failed attempt is
      // reported with its own number, and after two the run ends without the record.
      {.name = "ErrorLog_ReadOnly",
       .arrange =
           [](const std::string&) {
             std::filesystem::remove("TAGSPIN.TXT");
             writeFile("ERROR.LOG", kEarlierLog);
             makeReadOnly("ERROR.LOG");
           },
       .reports = {53, 75, 75},
       .errorLog = kEarlierLog,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Directory",
       .arrange =
           [](const std::string&) {
             std::filesystem::remove("TAGSPIN.TXT");
             makeDirectory("ERROR.LOG");
           },
       .reports = {53, 75, 75},
       .errorLog = kDirectory,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Lock",
       .arrange =
           [](const std::string&) {
             std::filesystem::remove("TAGSPIN.TXT");
             writeFile("ERROR.LOG", kEarlierLog);
           },
       .lockedFile = "ERROR.LOG",
       .lock = LockKind::kPosixWrite,
       .reports = {53, 70, 70},
       .errorLog = kEarlierLog,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_FullDisk",
       .arrange =
           [](const std::string&) {
             std::filesystem::remove("TAGSPIN.TXT");
             writeFile("ERROR.LOG", std::string(200, 'e'));
           },
       .fileSizeLimit = 200,
       .reports = {53, 61, 61},
       .errorLog = std::string(200, 'e'),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The working directory is gone: nothing can be created in it.
      {.name = "ErrorLog_MissingDirectory",
       .removedWorkingDirectory = true,
       .reports = {53, 76, 76},
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
  };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, EndsByItselfReportsTheFaultAndKeepsEveryFileWhole) { checkRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const auto& test) { return std::string(test.param.name); });

// The position file in a working directory that has been removed, with the trail text file
// named by its full path: the rewrite cannot create the file, which is a missing directory
// (76), as the error log's attempts report it too.
TEST(FaultMatrix, PositionWriteInARemovedWorkingDirectoryIsAMissingPath) {
  checkRow({.name = "PositionWrite_MissingDirectory",
            .arguments = {"/", std::string(kHere) + "TAGSPIN"},
            .removedWorkingDirectory = true,
            .reports = {76, 76, 76},
            .errorLog = kAbsent,
            .positionFile = kOldPosition,
            .sayFile = kOldSay});
}

}  // namespace
}  // namespace tagspin
