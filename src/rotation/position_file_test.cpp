/*
 * Checks how the line position passes between a run's state and TAGSPIN.LIN. The first tests cover
 * the two text conversions alone; the fixture's tests then read and write real files through the
 * file table and compare the bytes left on disk, CR LF included. Writing stores the position plus
 * one, so a read followed by a write moves the file on by one line. Tests of failing calls check
 * the error number and also that the old content survives.
 */
#include "rotation/position_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <limits>
#include <string>

#include "base/run_error.h"
#include "host/files/posix_file_system.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::errorOf;
using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A run on real files in a fresh working directory, reached through a file system that can be
// told to fail.
struct PositionFileTest : ::testing::Test {
  // Members are built top to bottom and destroyed in reverse: the table is built on fs and fs on
  // posix, so this order must stay. The directory outlives them all.
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem fs{posix};
  FileTable files{fs};
  RunState state;
};

// Text after a leading number is ignored and text without one gives 0, so only a number that
// cannot be stored raises an error.
TEST(PositionText, FirstLineGivesTheLinePosition) {
  struct Case {
    std::string text;
    float position;
    int error;
  };
  const Case cases[] = {
      {"2", 2, 0},
      {"9", 9, 0},
      {"10", 10, 0},
      {"25", 25, 0},
      {"0", 0, 0},
      {"-5", -5, 0},
      {"2.5", 2.5f, 0},
      {"abc", 0, 0},
      {"12", 12, 0},
      {"7 left", 7, 0},
      {"", 0, 0},
      {"  4", 4, 0},
      {"&H10", 16, 0},
      {"1E+07", 10000000, 0},
      {"16777217", 16777216, 0},  // stored in single precision
      {"1E39", 0, kOverflow},
      {"1E999", 0, kOverflow},
      {"5.5%", 0, kTypeMismatch},
      {"40000%", 0, kTypeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    // No row expects -1, so a call that stored nothing would show up in the comparison below.
    float position = -1;
    EXPECT_EQ(errorOf([&] { position = linePositionFrom(c.text); }), c.error);
    // When the conversion throws, the assignment never happens; the 0 in those rows is only a
    // filler.
    if (c.error == 0) {
      EXPECT_EQ(position, c.position);
    }
  }
}

// The sum is made in single precision: 16777216 + 1 rounds back to 16777216, and the largest float
// plus 1 stays the largest float, so neither row overflows.
TEST(PositionText, NextPositionIsWrittenWithoutTheSignBlank) {
  struct Case {
    float position;  // as the walk left it
    const char* line;
  };
  const Case cases[] = {
      {1, "2"},
      {2, "3"},
      {9, "10"},
      {0, "1"},  // after a wrap
      {-5, "-4"},
      {-1, "0"},
      {2.5f, "3.5"},
      {12, "13"},
      {9999999, "1E+07"},
      {10000000, "1E+07"},  // 10,000,001 shows with seven digits as well
      {16777216, "1.677722E+07"},
      {std::numeric_limits<float>::max(), "3.402823E+38"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(positionLineFor(c.position), c.line);
  }
  // What 1E+07 reads back as goes on as 1E+07: the rotation stays at line 10,000,000.
  EXPECT_EQ(linePositionFrom(positionLineFor(9999999)), 10000000.0f);
  // 10,000,001 is exact in single precision; the seven-digit text loses the one, so each later run
  // reads 10,000,000 again.
  EXPECT_EQ(positionLineFor(linePositionFrom(positionLineFor(10000000))), "1E+07");
}

// The name is set before the presence test, so it replaces the old one even though nothing is
// opened.
TEST_F(PositionFileTest, AbsentFileGivesPositionOneAndNamesTheFile) {
  state.lastFileName = "TAGSPIN.TXT";
  readLinePosition(state, files);
  EXPECT_EQ(state.linePosition, 1.0f);
  EXPECT_EQ(state.positionText, "");
  EXPECT_EQ(state.lastFileName, "TAGSPIN.LIN");
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(PositionFileTest, ReadsOnlyTheFirstLine) {
  writeFile("TAGSPIN.LIN", "12\r\n99\r\nabc\r\n");
  readLinePosition(state, files);
  EXPECT_EQ(state.positionText, "12");
  EXPECT_EQ(state.linePosition, 12.0f);
  EXPECT_FALSE(files.isOpen(1));
}

// An empty first line still counts as a line and converts to 0, unlike a file that has no line at
// all.
TEST_F(PositionFileTest, FirstLineEmptyGivesZeroAndTheLinesBehindItAreIgnored) {
  writeFile("TAGSPIN.LIN", "\r\n5\r\n");
  readLinePosition(state, files);
  EXPECT_EQ(state.linePosition, 0.0f);
}

TEST_F(PositionFileTest, FileWithoutAnyLineFailsWithInputPastEnd) {
  // The DOS end-of-file character hides the 7 behind it. It is built separately because in one
  // literal the 7 would be taken as a further hex digit of the escape.
  const std::string endOfFileFirst = std::string(1, '\x1A') + "7\r\n";
  for (const std::string& content : {std::string(), endOfFileFirst}) {
    SCOPED_TRACE(content.size());
    writeFile("TAGSPIN.LIN", content);
    EXPECT_EQ(errorOf([&] { readLinePosition(state, files); }), kInputPastEnd);
    EXPECT_EQ(state.lastFileName, "TAGSPIN.LIN");
    // The failed read left before its own closing call, so the file is closed here before the next
    // row rewrites it.
    files.closeAllFiles();
    EXPECT_EQ(readFile("TAGSPIN.LIN"), content);
  }
}

// The conversion's error is rethrown with its number unchanged after the file is attached to it.
TEST_F(PositionFileTest, NumberThatCannotBeStoredFailsAndNamesTheFile) {
  const struct {
    const char* content;
    int error;
  } cases[] = {{"1E39\r\n", kOverflow}, {"5.5%\r\n", kTypeMismatch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    writeFile("TAGSPIN.LIN", c.content);
    EXPECT_EQ(errorOf([&] { readLinePosition(state, files); }), c.error);
    EXPECT_EQ(state.lastFileName, "TAGSPIN.LIN");
    files.closeAllFiles();
    EXPECT_EQ(readFile("TAGSPIN.LIN"), c.content);
  }
}

TEST_F(PositionFileTest, LowerCaseNameOnTheHostIsTheSameFile) {
  writeFile("tagspin.lin", "4\r\n");
  readLinePosition(state, files);
  EXPECT_EQ(state.linePosition, 4.0f);
  // The write must go to the existing lower-case entry, 4 becoming 5; a second file in capitals
  // would split the position in two.
  writeLinePosition(state, files);
  EXPECT_EQ(readFile("tagspin.lin"), "5\r\n");
  EXPECT_FALSE(exists("TAGSPIN.LIN"));
}

// A directory counts as absent, so the position falls back to 1 instead of failing on the open.
TEST_F(PositionFileTest, DirectoryOfThatNameIsNotAPositionFile) {
  ASSERT_EQ(::mkdir("TAGSPIN.LIN", 0755), 0);
  readLinePosition(state, files);
  EXPECT_EQ(state.linePosition, 1.0f);
}

TEST_F(PositionFileTest, HiddenFileIsNotRead) {
  writeFile("TAGSPIN.LIN", "7\r\n");
  // Length 3 leaves out the terminating zero; bit 2 is the DOS hidden attribute.
  if (::setxattr("TAGSPIN.LIN", "user.DOSATTRIB", "0x2", 3, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system";
  }
  readLinePosition(state, files);
  EXPECT_EQ(state.linePosition, 1.0f);
}

TEST_F(PositionFileTest, WritesOneLineAndKeepsTheLastFileName) {
  // The long second line would leave a tail behind if the write did not replace the whole content.
  writeFile("TAGSPIN.LIN", "1\r\n" + std::string(100, 'x') + "\r\n");
  state.lastFileName = "TAGSPIN.TXT";
  state.linePosition = 2;
  writeLinePosition(state, files);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_EQ(state.lastFileName, "TAGSPIN.TXT");
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(PositionFileTest, FirstWriteCreatesTheThreeBytes) {
  state.linePosition = 1;
  writeLinePosition(state, files);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
}

TEST_F(PositionFileTest, ReadOnlyFileIsRefusedAndKept) {
  writeFile("TAGSPIN.LIN", "6\r\n");
  ASSERT_EQ(::chmod("TAGSPIN.LIN", 0444), 0);
  state.linePosition = 6;
  EXPECT_EQ(errorOf([&] { writeLinePosition(state, files); }), kPathFileAccessError);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "6\r\n");
}

// A write or close that the disk refuses leaves the old file as it was, whatever the error
// path closes afterwards.
TEST_F(PositionFileTest, FailedWriteKeepsTheOldFileWhole) {
  const struct {
    testing::Operation operation;
    int error;
    int number;
  } cases[] = {
      {testing::Operation::kWrite, ENOSPC, kDiskFull},
      {testing::Operation::kWrite, EIO, kDeviceFault},
      {testing::Operation::kClose, ENOSPC, kDiskFull},
      {testing::Operation::kClose, EIO, kDeviceFault},
  };
  // A write that went through would leave 42, and a cut-off file would lose the second line, so
  // either shows.
  const std::string old = "41\r\nold second line\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    writeFile("TAGSPIN.LIN", old);
    fs.inject({c.operation, "TAGSPIN.LIN", c.error});
    state.linePosition = 41;
    EXPECT_EQ(errorOf([&] { writeLinePosition(state, files); }), c.number);
    EXPECT_NO_THROW(files.closeAllFiles());  // as the error path does
    // The fault is removed so that the next row meets only its own.
    fs.clear();
    EXPECT_EQ(readFile("TAGSPIN.LIN"), old);
  }
}

}  // namespace
}  // namespace tagspin
