// Trapped failures of the real program with real faults: the error log's bytes, the report,
// the exit status, and a log that cannot be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::drivePath;
using testing::logRecord;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

// What standard output receives for the report of one error when it is not the screen.
std::string report(int number, const std::string& message) {
  return "Execution Error # " + std::to_string(number) + "  " + message + "\r\n";
}

void makeReadOnly(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }

class ErrorLogRun : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(ErrorLogRun, MissingTrailTextFileAddsTheExact139ByteRecordAndTouchesNothingElse) {
  writeFile("TAGSPIN.LIN", "2\r\n");
  writeFile("TAGSPIN.SAY", "kept\r\n");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0);
  const std::string log = readFile("ERROR.LOG");
  EXPECT_EQ(log.size(), 139u);
  EXPECT_EQ(log, "*** Kelvor *** Execution error # 53\r\n\r\n\r\nLast file opened TAGSPIN.TXT\r\n" +
                     std::string(66, '-') + "\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "kept\r\n");
  // Redirected, the report's text and the bell are all that reach standard output.
  EXPECT_EQ(result.output, report(53, "File NOT found") + "\a");
}

// A reader of the output that has left (tagspin | head -1) costs the run its output, never its
// files or its error log record.
TEST_F(ErrorLogRun, AReaderOfTheOutputThatHasLeftCostsNothingButTheOutput) {
  const RunResult failing = runTagspin(dir.path(), {}, {.outputReaderGone = true});
  EXPECT_EQ(failing.status, 0) << failing.output;
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));

  writeFile("TAGSPIN.TXT", "one\r\ntwo\r\n");
  const RunResult normal = runTagspin(dir.path(), {}, {.outputReaderGone = true});
  EXPECT_EQ(normal.status, 0) << normal.output;
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "one\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
}

TEST_F(ErrorLogRun, PrefixedTrailTextFileIsNamedAsTheRunBuiltIt) {
  ASSERT_EQ(::mkdir("BBS", 0755), 0);
  const std::string prefix = drivePath(dir.path()) + "BBS\\";
  writeFile("TAGSPIN.CFG", prefix + "\r\n");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  const std::string name = prefix + "TAGSPIN.TXT";
  EXPECT_EQ(readFile("ERROR.LOG"),
            "*** Kelvor *** Execution error # 53\r\n\r\n\r\nLast file opened " + name + "\r\n" +
                std::string(66, '-') + "\r\n");
  EXPECT_EQ(readFile("ERROR.LOG").size(), 139u - 11u + name.size());
}

TEST_F(ErrorLogRun, ThreeFailingRunsLeaveThreeRecordsInRunOrder) {
  EXPECT_EQ(runTagspin(dir.path()).status, 0);  // 53: no trail text file
  writeFile("TAGSPIN.TXT", "one\r\n");
  writeFile("TAGSPIN.SAY", "old\r\n");
  makeReadOnly("TAGSPIN.SAY");
  EXPECT_EQ(runTagspin(dir.path()).status, 0);  // 75: the say file is read-only
  writeFile("TAGSPIN.CFG", "C:\\MISSING\\\r\n");
  EXPECT_EQ(runTagspin(dir.path()).status, 0);  // 76: no such directory
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT") + logRecord(75, "TAGSPIN.SAY") +
                                       logRecord(76, "C:\\MISSING\\TAGSPIN.TXT"));
}

TEST_F(ErrorLogRun, AppendsOverAnEndOfFileByteAndBehindALogWithout) {
  writeFile("ERROR.LOG", "earlier\r\n\x1A");
  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("ERROR.LOG"), "earlier\r\n" + logRecord(53, "TAGSPIN.TXT"));

  writeFile("ERROR.LOG", "earlier, no end byte");
  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("ERROR.LOG"), "earlier, no end byte" + logRecord(53, "TAGSPIN.TXT"));
}

TEST_F(ErrorLogRun, AReadOnlyLogIsReportedAndTheRunEndsByItself) {
  writeFile("ERROR.LOG", "earlier\r\n");
  makeReadOnly("ERROR.LOG");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile("ERROR.LOG"), "earlier\r\n");
  // The first error, then two attempts at the log, each reported with its own number.
  const std::string refused = report(75, "Path/File access error");
  EXPECT_EQ(result.output, report(53, "File NOT found") + "\a" + refused + "\a" + refused);
  EXPECT_EQ(result.errors,
            "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT "
            "found)\n"
            "tagspin: ERROR.LOG (./ERROR.LOG): the file is read-only (error 75: Path/File access "
            "error); error 53 is not logged, exit status 1\n");
}

TEST_F(ErrorLogRun, AFullDiskIsReportedAndTheRunEndsByItself) {
  const std::string earlier(200, 'e');
  writeFile("ERROR.LOG", earlier);
  const RunResult result = runTagspin(dir.path(), {}, {.fileSizeLimit = earlier.size()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readFile("ERROR.LOG"), earlier);
  const std::string full = report(61, "Disk full");
  EXPECT_EQ(result.output, report(53, "File NOT found") + "\a" + full + "\a" + full);
}

// A name from TAGSPIN.CFG holds any byte, a line feed and an escape sequence too: the line on
// standard error stays one line that moves no terminal.
TEST_F(ErrorLogRun, ControlBytesInANameAreShownEscapedOnOneLine) {
  writeFile("TAGSPIN.CFG", "\nC:SUB\x1b[2J\\\r\n");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  // The line feed in the line is warned of first: the file has Unix line ends.
  EXPECT_EQ(result.errors,
            "tagspin: TAGSPIN.CFG: warning: its first line holds a line feed: the file has Unix "
            "line ends; convert it with unix2dos -f (Debian package dos2unix)\n"
            "tagspin: \\nC:SUB\\x1b[2J\\TAGSPIN.TXT: not a valid DOS name (8.3, no \" + , : ; < = "
            "> [ ] |) (error 64: Bad file name)\n");
}

struct ScreenCase {
  int startRow, startColumn;
  // Where the report and the line on standard error stand after the run, and the cursor: at
  // the foot of the screen the line's line end scrolls it up by one row.
  int reportRow, lineRow, endRow, endColumn;
};

void PrintTo(const ScreenCase& c, std::ostream* os) {
  *os << "row " << c.startRow << " column " << c.startColumn;
}

// At a terminal the report is drawn, the cursor goes back where it was, and then the line on
// standard error comes, so that the next prompt stands under it. 100 columns hold the line on
// one row.
class ErrorReportAtTerminal : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ErrorReportAtTerminal, ShowsTheReportPutsTheCursorBackAndThenTellsWhy) {
  const ScreenCase& c = GetParam();
  TempDir dir;
  testing::TerminalHarness terminal(25, 100);
  for (int r = 1; r <= 25; ++r) terminal.draw("\x1b[" + std::to_string(r) + ";1Hold row");
  terminal.placeCursor(c.startRow, c.startColumn);
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  const std::string line =
      "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT found)";
  for (int r = 1; r <= 25; ++r) {
    if (r == c.reportRow) {
      EXPECT_EQ(terminal.trimmedRow(r), "           Execution Error # 53  File NOT found");
    } else if (r == c.lineRow) {
      EXPECT_EQ(terminal.trimmedRow(r), std::string(c.startColumn - 1, ' ') + line);
    } else {
      EXPECT_EQ(terminal.trimmedRow(r), "") << "row " << r;
    }
  }
  EXPECT_EQ(terminal.bells(), 1);
  EXPECT_EQ(terminal.cursorRow(), c.endRow);
  EXPECT_EQ(terminal.cursorColumn(), c.endColumn);
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));
  // The line is the last thing written, after the cursor is shown again.
  const std::string& output = terminal.output();
  ASSERT_NE(output.rfind(line), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.rfind(line)), line + "\r\n");
  EXPECT_LT(output.rfind("\x1b[?25h"), output.rfind(line)) << output;
}

INSTANTIATE_TEST_SUITE_P(Starts, ErrorReportAtTerminal,
                         ::testing::Values(ScreenCase{25, 1, 11, 24, 25, 1},
                                           ScreenCase{24, 3, 11, 24, 25, 1},
                                           ScreenCase{10, 5, 12, 10, 11, 1}),
                         [](const auto& test) {
                           return "Row" + std::to_string(test.param.startRow) + "Column" +
                                  std::to_string(test.param.startColumn);
                         });

// When the log fails too, both causes are told, the first and the log's, after the screen.
TEST(ErrorReportAtTerminal, WhenTheLogFailsTooTellsBothCausesAndEndsWith1) {
  TempDir dir;
  writeFile("ERROR.LOG", "earlier\r\n");
  makeReadOnly("ERROR.LOG");
  testing::TerminalHarness terminal(25, 160);
  terminal.placeCursor(5, 1);
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 1) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(5),
            "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT "
            "found)");
  EXPECT_EQ(terminal.trimmedRow(6),
            "tagspin: ERROR.LOG (./ERROR.LOG): the file is read-only (error 75: Path/File access "
            "error); error 53 is not logged, exit status 1");
  EXPECT_EQ(terminal.trimmedRow(12), "           Execution Error # 75  Path/File access error");
  EXPECT_EQ(terminal.cursorRow(), 7);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  EXPECT_EQ(readFile("ERROR.LOG"), "earlier\r\n");
}

// With standard output sent elsewhere the report goes with it, and the terminal, where standard
// error still is, gets the line that tells why.
TEST(ErrorReportAtTerminal, WithOutputRedirectedTellsWhyOnStandardError) {
  TempDir dir;
  testing::TerminalHarness terminal;
  terminal.placeCursor(10, 1);
  terminal.start(dir.path(), {}, dir.path() + "/out.txt");
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_EQ(readFile("out.txt"), report(53, "File NOT found") + "\a");
  EXPECT_NE(terminal.output().find("tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or "
                                   "directory (error 53: File NOT found)\r\n"),
            std::string::npos)
      << terminal.output();
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));
}

}  // namespace
}  // namespace tagspin
