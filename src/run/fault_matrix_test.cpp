// The device conditions no real disk produces on demand (not ready, unknown medium, a write
// fault, an I/O error), injected into each file where they bite: the configuration file, the
// probe of the trail text file, the position file read and rewritten, the say file and the
// error log. Every row checks the exit status, the report on the screen or the default
// report, the error log's bytes, and that the position file and the say file hold either
// what they held before the run or their whole new content.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "errors/error_log.h"
#include "errors/error_messages.h"
#include "host/posix_file_system.h"
#include "run/default_report.h"
#include "run/run.h"
#include "run/run_sequence.h"
#include "test_support/console_recorder.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"
#include "test_support/streams.h"

namespace tagspin {
namespace {

using testing::exists;
using testing::Fault;
using testing::logRecord;
using testing::Operation;
using testing::readFile;
using testing::RecordingStreams;
using testing::writeFile;

constexpr const char* kOldPosition = "2\r\n";
constexpr const char* kNewPosition = "3\r\n";
constexpr const char* kOldSay = "old say\r\n";
constexpr const char* kEarlierLog = "earlier\r\n";

struct Row {
  const char* name;
  Fault fault;
  bool removeTrailTextFile = false;  // a first failure (53) for the rows of the error log

  int defaultReport = 0;          // the number of the default report; 0: the error is trapped
  std::vector<int> reports = {};  // the numbers of the screen reports, in order
  std::string errorLog = {};      // ERROR.LOG afterwards; empty: no such file
  std::string positionFile = kOldPosition;
  std::string sayFile = kOldSay;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DeviceFaultMatrix : public ::testing::TestWithParam<Row> {
 protected:
  testing::TempDir dir;
  host::PosixFileSystem real;
  testing::FaultFileSystem faults{real};
  RecordingStreams streams;
  ConsoleRecorder screen;
  Console console{25, 80, 25, 1, &screen};
};

TEST_P(DeviceFaultMatrix, EndsByItselfReportsTheFaultAndKeepsEveryFileWhole) {
  const Row& row = GetParam();
  writeFile("TAGSPIN.CFG", "\\BBS\\\r\n");  // read, but no prefix: it has no drive
  writeFile("TAGSPIN.TXT", "one\r\ntwo\r\nthree\r\n");
  writeFile("TAGSPIN.LIN", kOldPosition);
  writeFile("TAGSPIN.SAY", kOldSay);
  if (row.removeTrailTextFile) {
    std::remove("TAGSPIN.TXT");
    writeFile("ERROR.LOG", kEarlierLog);
  }
  faults.inject(row.fault);

  FileTable files(faults);
  tagspin::Run run(files, streams, console, {});
  const int status = runOnce(run);

  if (row.defaultReport != 0) {
    EXPECT_EQ(status, 255);
    EXPECT_EQ(streams.output, defaultReportText(static_cast<int16_t>(row.defaultReport), 3));
    EXPECT_EQ(screen.clears, 0);
  } else {
    ASSERT_FALSE(row.reports.empty());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streams.output, "");
    // Each report clears the screen; the last one stays on row 12.
    const auto last = static_cast<int16_t>(row.reports.back());
    std::string shown = console.rowText(12).substr(11);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, "Execution Error # " + std::to_string(last) + "  " +
                         std::string(errorMessageFor(last).value_or("")));
    EXPECT_EQ(screen.clears, static_cast<int>(row.reports.size()));
    // One bell for each attempt at the error log: the first report's, and one more for a
    // first attempt that failed.
    EXPECT_EQ(screen.bells, row.reports.size() == 1 ? 1 : 2);
    EXPECT_EQ(screen.cursorRow, 25);
    EXPECT_EQ(screen.cursorColumn, 1);
  }
  if (row.errorLog.empty()) {
    EXPECT_FALSE(exists("ERROR.LOG"));
  } else {
    EXPECT_EQ(readFile("ERROR.LOG"), row.errorLog);
  }
  EXPECT_EQ(readFile("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), row.sayFile);
}

// A trapped failure of the rewritten position file: named by the trail text file, nothing
// written.
Row positionWrite(const char* name, Fault fault, int number) {
  return {.name = name,
          .fault = fault,
          .reports = {number},
          .errorLog = logRecord(static_cast<int16_t>(number), "TAGSPIN.TXT")};
}

// A trapped failure of the say file: the position file has moved on, the say file has not.
Row sayWrite(const char* name, Fault fault, int number) {
  return {.name = name,
          .fault = fault,
          .reports = {number},
          .errorLog = logRecord(static_cast<int16_t>(number), "TAGSPIN.SAY"),
          .positionFile = kNewPosition};
}

// The error log after a missing trail text file: two failed attempts, each reported with its
// own number, and the run ends with the log as it was.
Row errorLog(const char* name, Fault fault, int number) {
  return {.name = name,
          .fault = fault,
          .removeTrailTextFile = true,
          .reports = {53, number, number},
          .errorLog = kEarlierLog};
}

// The probe, the position file read and an I/O error of the error log are also injected in
// the trapped-failure tests of the run (a refused probe, a read error of the position file
// and of the walk, a full disk, a log not ready, a failing close); they are not repeated here.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeviceFaultMatrix,
    ::testing::Values(
        // The configuration file is read before the trap is armed: the default report.
        Row{.name = "Config_NotReady",
            .fault = {Operation::kOpenInput, "TAGSPIN.CFG", ENOMEDIUM},
            .defaultReport = 71},
        Row{.name = "Config_UnknownMedium",
            .fault = {Operation::kOpenInput, "TAGSPIN.CFG", EMEDIUMTYPE},
            .defaultReport = 72},
        Row{.name = "Config_IoError",
            .fault = {Operation::kRead, "TAGSPIN.CFG", EIO},
            .defaultReport = 57},
        // The existence test itself meets the failing disk: no answer, so no run on the
        // defaults in place of the configured directory.
        Row{.name = "Config_LookupNotReady",
            .fault = {Operation::kAttributes, "TAGSPIN.CFG", ENOMEDIUM},
            .defaultReport = 71},

        // The probe opens the trail text file and reads nothing.
        Row{.name = "Probe_NotReady",
            .fault = {Operation::kOpenInput, "TAGSPIN.TXT", ENOMEDIUM},
            .reports = {71},
            .errorLog = logRecord(71, "TAGSPIN.TXT")},
        Row{.name = "Probe_UnknownMedium",
            .fault = {Operation::kOpenInput, "TAGSPIN.TXT", EMEDIUMTYPE},
            .reports = {72},
            .errorLog = logRecord(72, "TAGSPIN.TXT")},
        Row{.name = "Probe_IoError",
            .fault = {Operation::kOpenInput, "TAGSPIN.TXT", EIO},
            .reports = {57},
            .errorLog = logRecord(57, "TAGSPIN.TXT")},

        Row{.name = "PositionRead_NotReady",
            .fault = {Operation::kOpenInput, "TAGSPIN.LIN", ENOMEDIUM},
            .reports = {71},
            .errorLog = logRecord(71, "TAGSPIN.LIN")},
        Row{.name = "PositionRead_UnknownMedium",
            .fault = {Operation::kOpenInput, "TAGSPIN.LIN", EMEDIUMTYPE},
            .reports = {72},
            .errorLog = logRecord(72, "TAGSPIN.LIN")},
        // Looking for the position file fails before it is read: named, nothing written.
        Row{.name = "PositionRead_LookupNotReady",
            .fault = {Operation::kAttributes, "TAGSPIN.LIN", ENOMEDIUM},
            .reports = {71},
            .errorLog = logRecord(71, "TAGSPIN.LIN")},

        positionWrite("PositionWrite_NotReady", {Operation::kOpenOutput, "TAGSPIN.LIN", ENOMEDIUM},
                      71),
        positionWrite("PositionWrite_UnknownMedium",
                      {Operation::kOpenOutput, "TAGSPIN.LIN", EMEDIUMTYPE}, 72),
        positionWrite("PositionWrite_WriteFault", {Operation::kWrite, "TAGSPIN.LIN", EIO}, 25),
        // The bytes are written and the file fails only as it is put in place.
        positionWrite("PositionWrite_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.LIN", EIO},
                      25),
        positionWrite("PositionWrite_IoError", {Operation::kOpenOutput, "TAGSPIN.LIN", EIO}, 57),

        sayWrite("Say_NotReady", {Operation::kOpenOutput, "TAGSPIN.SAY", ENOMEDIUM}, 71),
        sayWrite("Say_UnknownMedium", {Operation::kOpenOutput, "TAGSPIN.SAY", EMEDIUMTYPE}, 72),
        sayWrite("Say_WriteFault", {Operation::kWrite, "TAGSPIN.SAY", EIO}, 25),
        sayWrite("Say_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.SAY", EIO}, 25),
        sayWrite("Say_IoError", {Operation::kOpenOutput, "TAGSPIN.SAY", EIO}, 57),

        errorLog("ErrorLog_UnknownMedium", {Operation::kOpenUpdate, "ERROR.LOG", EMEDIUMTYPE}, 72),
        errorLog("ErrorLog_WriteFault", {Operation::kWrite, "ERROR.LOG", EIO}, 25),
        // Finding the place to append reads the end of the log.
        errorLog("ErrorLog_IoError", {Operation::kRead, "ERROR.LOG", EIO}, 57)),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
