// Start-up of the real program: the names from the command line and the directory prefix
// from TAGSPIN.CFG, reaching real directories of this host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/lock_holder.h"

namespace tagspin {
namespace {

using testing::exists;
using testing::expectLastFileOpened;
using testing::expectTrapped;
using testing::LockHolder;
using testing::LockKind;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

// Every file below directory with its content, directories as "/" entries.
std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      files[name] = content.str();
    }
  }
  return files;
}

// The DOS form of an absolute host path on this host, whose root is the root of drive C:.
// The case is left as the host has it: the program matches names in either case.
std::string dosPath(const std::string& hostPath) {
  std::string dos = "c:" + hostPath;
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

// The default report of a start-up failure: its message, then the code location.
void expectDefaultReport(const RunResult& result, const std::string& message) {
  EXPECT_EQ(result.status, 255) << result.output;
  const std::string line =
      "\r\n" + message + " in line No line number in module TAGSPIN  at address ";
  EXPECT_EQ(result.output.rfind(line, 0), 0u) << result.output;
}

TEST(ConfigEndToEnd, BaseNameSelectsTheOtherPairOfFiles) {
  TempDir dir;
  writeFile("NEWS.TXT", "N1\r\nN2\r\nN3\r\n");
  writeFile("TAGSPIN.TXT", "T1\r\n");
  const std::vector<std::vector<std::string>> commandLines = {
      {"/ NEWS"}, {"/", "NEWS"}, {"/ news"}, {"/xnews"}};
  const char* says[] = {"N1", "N2", "N3", "N1"};
  for (std::size_t i = 0; i < commandLines.size(); ++i) {
    SCOPED_TRACE(commandLines[i][0]);
    const RunResult result = runTagspin(dir.path(), commandLines[i]);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile("NEWS.SAY"), std::string(says[i]) + "\r\n");
  }
  EXPECT_FALSE(exists("TAGSPIN.SAY"));
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
}

TEST(ConfigEndToEnd, SlashAsTheLastByteEndsWithTheDefaultReportAndTouchesNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"/"}, std::vector<std::string>{"abc", "/"}}) {
    SCOPED_TRACE(arguments.back());
    TempDir dir;
    writeFile("TAGSPIN.TXT", "L1\r\nL2\r\n");
    writeFile("TAGSPIN.LIN", "2\r\n");
    writeFile("TAGSPIN.SAY", "OLD\r\n");
    writeFile("TAGSPIN.CFG", "C:\\MISSING\\\r\n");
    const auto before = snapshot(dir.path());
    expectDefaultReport(runTagspin(dir.path(), arguments), "Illegal function call");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// The layout of a board: the program runs in work/, its trail text and say files live in
// srv/tags/ (host names in lower case), named in TAGSPIN.CFG by an absolute DOS path.
TEST(ConfigEndToEnd, AbsolutePrefixReachesARealDirectory) {
  TempDir dir;
  std::filesystem::create_directories("work");
  std::filesystem::create_directories("srv/tags");
  writeFile("srv/tags/tagspin.txt", "S1\r\nS2\r\nS3\r\n");
  writeFile("srv/tags/tagspin.say", "OLD\r\n");
  writeFile("srv/tags/abc.txt", "A1\r\nA2\r\nA3\r\n");
  writeFile("work/TAGSPIN.CFG", "\r\n  " + dosPath(dir.path()) + "\\srv\\tags\\  \r\n");
  const std::string work = dir.path() + "/work";

  RunResult result = runTagspin(work);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("srv/tags/tagspin.say"), "S1\r\n");  // replaced under its own name
  EXPECT_EQ(readFile("work/TAGSPIN.LIN"), "2\r\n");

  result = runTagspin(work, {"/ ABC"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("srv/tags/ABC.SAY"), "A2\r\n");  // a new file takes the canonical name
  EXPECT_EQ(readFile("work/TAGSPIN.LIN"), "3\r\n");

  EXPECT_EQ(snapshot(dir.path() + "/srv/tags").size(), 4u);
  EXPECT_EQ(snapshot(work).size(), 2u);  // TAGSPIN.CFG and TAGSPIN.LIN
}

TEST(ConfigEndToEnd, DriveRelativePrefixStartsAtTheWorkingDirectory) {
  struct Case {
    const char* line;
    const char* sayFile;  // host path from the working directory
    const char* say;
  };
  const Case cases[] = {
      {"C:SUB\\", "sub/TAGSPIN.SAY", "S1\r\n"},
      {"c:sub/", "sub/TAGSPIN.SAY", "S1\r\n"},
      {"C:SUB\\DEEPER\\", "sub/deeper/TAGSPIN.SAY", "D1\r\n"},
      {"C:.\\SUB\\..\\", "TAGSPIN.SAY", "W1\r\n"},
      {"C:", "TAGSPIN.SAY", "W1\r\n"},  // the current directory of drive C:
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    std::filesystem::create_directories("sub/deeper");
    writeFile("TAGSPIN.TXT", "W1\r\nW2\r\n");
    writeFile("sub/TAGSPIN.TXT", "S1\r\nS2\r\n");
    writeFile("sub/deeper/TAGSPIN.TXT", "D1\r\nD2\r\n");
    writeFile("TAGSPIN.CFG", std::string(c.line) + "\r\n");
    const RunResult result = runTagspin(dir.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile(c.sayFile), c.say);
    EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
    EXPECT_FALSE(exists("sub/TAGSPIN.LIN"));
  }
}

TEST(ConfigEndToEnd, PrefixThatCannotBeReachedIsTrappedAndNamesTheTrailTextFile) {
  TempDir dir;
  const std::string missing = dosPath(dir.path()) + "\\missing\\";
  struct Case {
    std::string line;
    int error;
    std::string lastFile;
  };
  std::string upperMissing = missing;
  for (char& c : upperMissing) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  const Case cases[] = {
      {missing, 76, upperMissing + "TAGSPIN.TXT"},
      {"C:MISSING\\", 76, "C:MISSING\\TAGSPIN.TXT"},
      {"D:", 68, "D:TAGSPIN.TXT"},  // this host has drive C: only
  };
  writeFile("TAGSPIN.TXT", "L1\r\nL2\r\n");
  writeFile("TAGSPIN.LIN", "2\r\n");
  writeFile("TAGSPIN.SAY", "OLD\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    writeFile("TAGSPIN.CFG", c.line + "\r\n");
    const RunResult result = runTagspin(dir.path());
    expectTrapped(dir.path(), result, c.error);
    expectLastFileOpened(dir.path(), c.lastFile);
    EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
    EXPECT_EQ(readFile("TAGSPIN.SAY"), "OLD\r\n");
  }
}

TEST(ConfigEndToEnd, LockedConfigurationFileEndsWithTheDefaultReport) {
  for (LockKind kind : {LockKind::kPosixWrite, LockKind::kOfdWrite}) {
    SCOPED_TRACE(kind == LockKind::kPosixWrite ? "fcntl write lock" : "OFD write lock");
    TempDir dir;
    writeFile("TAGSPIN.TXT", "L1\r\nL2\r\n");
    writeFile("TAGSPIN.CFG", "C:\r\n");
    const auto before = snapshot(dir.path());
    LockHolder lock(dir.path() + "/TAGSPIN.CFG", kind);
    ASSERT_TRUE(lock.locked());
    expectDefaultReport(runTagspin(dir.path()), "Permission denied");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(ConfigEndToEnd, ReadLockOnTheConfigurationFileDoesNotStopReading) {
  TempDir dir;
  std::filesystem::create_directories("sub");
  writeFile("sub/TAGSPIN.TXT", "S1\r\n");
  writeFile("TAGSPIN.CFG", "C:SUB\\\r\n");
  LockHolder lock(dir.path() + "/TAGSPIN.CFG", LockKind::kPosixRead);
  ASSERT_TRUE(lock.locked());
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("sub/TAGSPIN.SAY"), "S1\r\n");
}

TEST(ConfigEndToEnd, DirectoryNamedLikeTheConfigurationFileCountsAsNone) {
  TempDir dir;
  std::filesystem::create_directories("TAGSPIN.CFG");
  writeFile("TAGSPIN.CFG/TAGSPIN.TXT", "INSIDE\r\n");
  writeFile("TAGSPIN.TXT", "L1\r\nL2\r\n");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "L1\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
}

}  // namespace
}  // namespace tagspin
