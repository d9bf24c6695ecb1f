/*
 * Checks how a configuration line becomes a directory prefix, first on plain strings and then
 * through readConfigFile on files written under bare names. The fixture puts a fault-injecting
 * layer between the file table and the POSIX file system, so one setup serves both real files and
 * forced errors. Tests that read several files in turn close the table between rows, because
 * readConfigFile leaves slot 1 open after a successful open.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "base/run_error.h"
#include "host/files/posix_file_system.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::errorOf;
using testing::TempDir;
using testing::writeFile;

TEST(DirectoryPrefix, FromTheConfigurationLine) {
  struct Case {
    std::string line;
    std::string prefix;
  };
  const Case cases[] = {
      {"c:\\bbs\\  ", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"   ", ""},
      {"\\BBS\\", ""},  // no ":"
      {"D:", "D:"},
      {"C:\\BBS", "C:\\BBS"},
      {"  C:\\BBS\\ OLD  ", "C:\\BBS\\ OLD"},  // no comment syntax: the whole line counts
      {"\tC:\\BBS\\", "\tC:\\BBS\\"},          // a tab is no blank
      {"C:\\BBS\\\t", "C:\\BBS\\\t"},
      {"c:sub\\", "C:SUB\\"},
      {"c:\\caf\xe9\\", "C:\\CAF\xe9\\"},  // only a to z change
      {":", ":"},
      {"x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.line + "]");
    EXPECT_EQ(directoryPrefixFrom(c.line), c.prefix);
  }
}

// Member order matters: fs is built from posix and files from fs, and destruction runs the other
// way, so the file table goes first and the directory last.
struct ConfigFileTest : ::testing::Test {
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem fs{posix};
  FileTable files{fs};
  RunState state;

  // The trail text file name as the run sequence completes it.
  std::string trailTextFileName() const { return state.directoryPrefix + state.trailTextFileName; }
};

TEST_F(ConfigFileTest, TableOfConfigurationFiles) {
  struct Case {
    const char* label;
    bool present;
    std::string content;
    std::string prefix;
  };
  // The literal with the 0x1A byte is split because a hex escape would otherwise take in the "C"
  // after it. In that row the empty first line is skipped, then the end test stops the search
  // before the path is read.
  const Case cases[] = {
      {"not present", false, "", ""},
      {"zero bytes", true, "", ""},
      {"two empty lines, then the path with blanks", true, "\r\n\r\nc:\\bbs\\  \r\n", "C:\\BBS\\"},
      {"second line never read", true, "C:\\BBS\\\r\nD:\\OTHER\\\r\n", "C:\\BBS\\"},
      {"the blank line is the configuration line", true, "   \r\nC:\\BBS\\\r\n", ""},
      {"no colon", true, "\\BBS\\\r\n", ""},
      {"drive only", true, "D:\r\n", "D:"},
      {"no closing backslash", true, "C:\\BBS\r\n", "C:\\BBS"},
      {"only empty lines", true, "\r\n\r\n", ""},
      {"no line end", true, "c:\\bbs\\", "C:\\BBS\\"},
      {"end-of-file byte before the path", true,
       "\r\n\x1A"
       "C:\\BBS\\\r\n",
       ""},
      {"lone LF stays in the line", true, "C:\\A\nB\\\r\n", "C:\\A\nB\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink("TAGSPIN.CFG");
    if (c.present) writeFile("TAGSPIN.CFG", c.content);
    // A fresh state for each row: with no file or only empty lines readConfigFile never assigns
    // the prefix, so one from an earlier row would remain.
    state = RunState();
    state.trailTextFileName = "TAGSPIN.TXT";
    EXPECT_EQ(errorOf([&] { readConfigFile(state, files); }), 0);
    EXPECT_EQ(state.directoryPrefix, c.prefix);
    EXPECT_EQ(trailTextFileName(), c.prefix + "TAGSPIN.TXT");
    EXPECT_EQ(state.lastFileName, "TAGSPIN.CFG");
    EXPECT_EQ(files.isOpen(1), c.present);  // the next step closes it
    files.closeAllFiles();
  }
}

TEST_F(ConfigFileTest, PrefixGoesInFrontOfABaseName) {
  writeFile("TAGSPIN.CFG", "C:\\BBS\\\r\n");
  state.sayFileName = "ABC.SAY";
  state.trailTextFileName = "ABC.TXT";
  readConfigFile(state, files);
  EXPECT_EQ(state.directoryPrefix + state.trailTextFileName, "C:\\BBS\\ABC.TXT");
  EXPECT_EQ(state.directoryPrefix + state.sayFileName, "C:\\BBS\\ABC.SAY");
}

// Trimming and upper-casing work on a copy, so the stored line keeps its blanks and lower case;
// the empty line before it is read and skipped.
TEST_F(ConfigFileTest, KeepsTheConfigurationLineAsRead) {
  writeFile("TAGSPIN.CFG", "\r\n  c:\\bbs\\ \r\n");
  readConfigFile(state, files);
  EXPECT_EQ(state.configurationLine, "  c:\\bbs\\ ");
}

TEST_F(ConfigFileTest, LowerCaseNameOnTheHostIsTheConfigurationFile) {
  writeFile("tagspin.cfg", "c:\\bbs\\\r\n");
  readConfigFile(state, files);
  EXPECT_EQ(state.directoryPrefix, "C:\\BBS\\");
}

// The presence check turns the directory away before any open, yet the last file name is set,
// since that assignment comes first.
TEST_F(ConfigFileTest, DirectoryOfThatNameCountsAsNone) {
  ASSERT_EQ(::mkdir("TAGSPIN.CFG", 0755), 0);
  EXPECT_EQ(errorOf([&] { readConfigFile(state, files); }), 0);
  EXPECT_EQ(state.directoryPrefix, "");
  EXPECT_EQ(state.lastFileName, "TAGSPIN.CFG");
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(ConfigFileTest, HiddenOrSystemFileCountsAsNone) {
  for (const char* marks : {"0x2", "0x4"}) {
    SCOPED_TRACE(marks);
    writeFile("TAGSPIN.CFG", "C:\\BBS\\\r\n");
    // The length 3 stores the digits without a closing NUL, and flags 0 lets the second pass
    // replace the value set by the first.
    if (::setxattr("TAGSPIN.CFG", "user.DOSATTRIB", marks, 3, 0) != 0) {
      GTEST_SKIP() << "no user attributes on this file system";
    }
    readConfigFile(state, files);
    EXPECT_EQ(state.directoryPrefix, "");
    EXPECT_FALSE(files.isOpen(1));
  }
}

TEST_F(ConfigFileTest, FailedOpenOrReadIsRaised) {
  const struct {
    testing::Operation operation;
    int error;
    int number;
  } cases[] = {
      {testing::Operation::kOpenInput, EAGAIN, kPermissionDenied},
      {testing::Operation::kOpenInput, EACCES, kPathFileAccessError},
      {testing::Operation::kRead, EIO, kDeviceIoError},
  };
  // Written once for all rows, since the faults are injected in the layer above and leave the file
  // on disk as it is.
  writeFile("TAGSPIN.CFG", "C:\\BBS\\\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    fs.inject({c.operation, "TAGSPIN.CFG", c.error});
    state = RunState();
    EXPECT_EQ(errorOf([&] { readConfigFile(state, files); }), c.number);
    // The prefix is assigned only after a line has been read, so a failure in either the open or
    // the read leaves it empty.
    EXPECT_EQ(state.directoryPrefix, "");
    EXPECT_EQ(state.lastFileName, "TAGSPIN.CFG");
    // The fault is removed before closing; the read row fails with slot 1 already open, so the
    // table still has a file to close.
    fs.clear();
    files.closeAllFiles();
  }
}

}  // namespace
}  // namespace tagspin
