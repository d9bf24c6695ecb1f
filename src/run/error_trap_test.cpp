// Trapped failures in the run, with faults injected where a real disk will not fail on demand:
// the report on the screen, the error log record, the cursor, the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "run/run.h"
#include "test_support/fault_file_system.h"
#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/in_process_run.h"

namespace tagspin {
namespace {

using testing::exists;
using testing::Fault;
using testing::logRecord;
using testing::Operation;
using testing::readFile;

class TrappedRun : public ::testing::Test, public testing::InProcessRun {
 protected:
  void SetUp() override { testing::writeMatrixStart(); }

  // One run; arguments is its command line.
  int run(std::vector<std::string> arguments = {}) {
    return runOver(
        faults, std::move(arguments),
        [this](tagspin::Run& run) {
          // What standard error held, and where the cursor was, when the screen was given back.
          run.giveScreenBack = [this] {
            ++screensGivenBack;
            errorsWhenScreenGivenBack = streams.errors;
            rowWhenScreenGivenBack = screen.cursorRow;
          };
        },
        [this](const tagspin::Run& run) { lastFileName = run.state.lastFileName; });
  }

  std::string row12() const { return console.rowText(12).substr(11); }

  testing::FaultFileSystem faults{real};
  std::string lastFileName;
  int screensGivenBack = 0;
  std::string errorsWhenScreenGivenBack;
  int rowWhenScreenGivenBack = 0;
};

struct StepCase {
  const char* name;
  Fault fault;
  bool removeTrailTextFile;
  int16_t number;
  const char* lastFileName;
  const char* message;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FailingStep : public TrappedRun, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FailingStep, IsReportedAndLoggedWithTheFileLastNamedForOpening) {
  const StepCase& c = GetParam();
  if (c.removeTrailTextFile) std::remove("TAGSPIN.TXT");
  if (c.fault.pathSuffix != "") faults.inject(c.fault);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(lastFileName, c.lastFileName);
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(c.number, c.lastFileName));
  EXPECT_EQ(row12(), "Execution Error # " + std::to_string(c.number) + "  " + c.message +
                         std::string(80 - 11 - 22 - std::string(c.message).size(), ' '));
  EXPECT_EQ(screen.bells, 1);
  EXPECT_EQ(screen.clears, 1);
  // No status line: the report is the last thing shown, and the cursor is back on row 25.
  EXPECT_EQ(screen.redirected.find("SRV>:"), std::string::npos);
  EXPECT_EQ(screen.cursorRow, 25);
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(streams.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStep,
    ::testing::Values(
        StepCase{"Probe", {}, true, 53, "TAGSPIN.TXT", "File NOT found"},
        StepCase{"ProbeRefused",
                 {Operation::kOpenInput, "TAGSPIN.TXT", EACCES},
                 false,
                 75,
                 "TAGSPIN.TXT",
                 "Path/File access error"},
        StepCase{"PositionFileRead",
                 {Operation::kRead, "TAGSPIN.LIN", EIO},
                 false,
                 57,
                 "TAGSPIN.LIN",
                 "Device I/O error"},
        StepCase{"Walk",
                 {Operation::kRead, "TAGSPIN.TXT", EIO},
                 false,
                 57,
                 "TAGSPIN.TXT",
                 "Device I/O error"},
        // Rewriting the position file leaves the last file name at the trail text file.
        StepCase{"PositionFileWrite",
                 {Operation::kWrite, "TAGSPIN.LIN", ENOSPC},
                 false,
                 61,
                 "TAGSPIN.TXT",
                 "Disk full"},
        StepCase{"SayFileOpen",
                 {Operation::kOpenOutput, "TAGSPIN.SAY", EACCES},
                 false,
                 75,
                 "TAGSPIN.SAY",
                 "Path/File access error"},
        StepCase{"SayFileWrite",
                 {Operation::kWrite, "TAGSPIN.SAY", ENOSPC},
                 false,
                 61,
                 "TAGSPIN.SAY",
                 "Disk full"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrappedRun, AProbeFailureTouchesNeitherThePositionFileNorTheSayFile) {
  std::remove("TAGSPIN.TXT");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "old say\r\n");
}

struct LogFaultCase {
  const char* name;
  Fault fault;
  int16_t number;
  const char* message;
  const char* errors;  // standard error: the first cause, then the log's
};

void PrintTo(const LogFaultCase& c, std::ostream* os) { *os << c.name; }

class FailingErrorLog : public TrappedRun, public ::testing::WithParamInterface<LogFaultCase> {};

TEST_P(FailingErrorLog, EndsTheRunAfterABoundedNumberOfAttemptsWithStatus1) {
  const LogFaultCase& c = GetParam();
  std::remove("TAGSPIN.TXT");
  faults.inject(c.fault);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(streams.errors, c.errors);
  // The first error's report, then one report for each failed attempt at the log.
  EXPECT_EQ(screen.clears, 3);
  EXPECT_EQ(screen.bells, 2);
  EXPECT_EQ(row12().substr(0, 22 + std::string(c.message).size()),
            "Execution Error # " + std::to_string(c.number) + "  " + c.message);
  EXPECT_EQ(screen.cursorRow, 25);
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(streams.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingErrorLog,
    ::testing::Values(
        LogFaultCase{"ReadOnly",
                     {Operation::kOpenUpdate, "ERROR.LOG", EACCES},
                     75,
                     "Path/File access error",
                     "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: "
                     "File NOT found)\n"
                     "tagspin: ERROR.LOG (./ERROR.LOG): directory not writable (error 75: "
                     "Path/File access error); error 53 is not logged, exit status 1\n"},
        LogFaultCase{"DiskFull",
                     {Operation::kWrite, "ERROR.LOG", ENOSPC},
                     61,
                     "Disk full",
                     "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: "
                     "File NOT found)\n"
                     "tagspin: ERROR.LOG (./ERROR.LOG): No space left on device (error 61: Disk "
                     "full); error 53 is not logged, exit status 1\n"},
        LogFaultCase{"NotReady",
                     {Operation::kOpenUpdate, "ERROR.LOG", ENOMEDIUM},
                     71,
                     "Disk not ready",
                     "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: "
                     "File NOT found)\n"
                     "tagspin: ERROR.LOG (./ERROR.LOG): No medium found (error 71: Disk not "
                     "ready); error 53 is not logged, exit status 1\n"},
        // Closing the log is where the record may stand all the same: it is not known to.
        LogFaultCase{"CloseFails",
                     {Operation::kClose, "ERROR.LOG", EIO},
                     25,
                     "Device fault",
                     "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: "
                     "File NOT found)\n"
                     "tagspin: ERROR.LOG (./ERROR.LOG): Input/output error (error 25: Device "
                     "fault); error 53 is not logged, exit status 1\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TrappedRun, AFailureWhileTheReportIsShownGetsTheDefaultReport) {
  // Memory runs out while the report clears the screen.
  std::remove("TAGSPIN.TXT");
  screen.failClearOutOfMemory = true;
  EXPECT_EQ(run(), 255);
  EXPECT_EQ(streams.output,
            "\r\nOut of memory in line No line number in module TAGSPIN  at address "
            "1000:000E\r\n");
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_EQ(screen.bells, 0);
}

// Standard error tells why, at a terminal too, and only once the screen has been given back
// with the cursor where the run found it, so that the line stands under the screen's output.
TEST_F(TrappedRun, TellsWhyOnStandardErrorAfterTheScreenIsGivenBack) {
  std::remove("TAGSPIN.TXT");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(screensGivenBack, 1);
  EXPECT_EQ(errorsWhenScreenGivenBack, "");
  EXPECT_EQ(rowWhenScreenGivenBack, 25);
  EXPECT_EQ(streams.errors,
            "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT "
            "found)\n");
}

TEST_F(TrappedRun, TellsWhyAfterTheDefaultReportToo) {
  EXPECT_EQ(run({"/"}), 255);
  EXPECT_EQ(screensGivenBack, 1);
  EXPECT_EQ(errorsWhenScreenGivenBack, "");
  EXPECT_EQ(streams.errors,
            "tagspin: command line \"/\": the \"/\" must be followed by one character and the "
            "base name (error 5: Illegal function call)\n");
}

// A position file that went in place though its directory's sync failed is a warning, told
// before the failure that came later (the say file's), and the rotation has moved on.
TEST_F(TrappedRun, ALateFailureIsAWarningToldBeforeALaterFailure) {
  faults.inject({Operation::kLateClose, "TAGSPIN.LIN", EIO});
  faults.inject({Operation::kWrite, "TAGSPIN.SAY", ENOSPC});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(streams.errors,
            "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): warning: Input/output error after the new "
            "content was put in place; it may not be on the disk yet\n"
            "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): No space left on device (error 61: Disk "
            "full)\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "old say\r\n");
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(61, "TAGSPIN.SAY"));
}

TEST_F(TrappedRun, AFailureBeforeTheTrapIsArmedIsNotLogged) {
  EXPECT_EQ(runOver(faults, {"/"}), 255);
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_EQ(screen.clears, 0);
}

}  // namespace
}  // namespace tagspin
