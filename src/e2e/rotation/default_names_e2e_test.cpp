// The real program on the default names, in a directory of its own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support/files.h"

namespace tagspin {
namespace {

using testing::exists;
using testing::expectTrapped;
using testing::hiddenEntriesOf;
using testing::readFile;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

TEST(DefaultNames, ALowerCaseTrailTextFileIsServedIntoTheSayFile) {
  TempDir dir;
  writeFile("tagspin.txt", "first line\r\nsecond line\r\n");
  testing::RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "first line\r\n");
  EXPECT_EQ(readFile("tagspin.txt"), "first line\r\nsecond line\r\n");
  // On a host that tells case apart, this shows that the input was neither renamed nor copied to
  // its upper-case name.
  EXPECT_FALSE(exists("TAGSPIN.TXT"));
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_TRUE(hiddenEntriesOf(dir.path()).empty());
}

TEST(DefaultNames, AnOldSayFileIsReplacedWholeUnderItsOwnName) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "only\r\n");
  std::string old;
  // 50 lines of 35 bytes make 1750 bytes against 6 new ones, so writing over the file without
  // cutting it would leave a tail that the comparison catches.
  for (int i = 0; i < 50; ++i) old += "an older and longer say file line\r\n";
  writeFile("tagspin.say", old);
  // An unusual mode, so that a replacement file created with common default permissions would show
  // up below.
  ASSERT_EQ(::chmod("tagspin.say", 0640), 0);
  testing::RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("tagspin.say"), "only\r\n");
  EXPECT_FALSE(exists("TAGSPIN.SAY"));
  struct stat st {};
  ASSERT_EQ(::stat("tagspin.say", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(hiddenEntriesOf(dir.path()).empty());
}

TEST(DefaultNames, AnEmptyTrailTextFileGivesASayFileOfOnlyALineEnd) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "");
  testing::RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "\r\n");
}

TEST(DefaultNames, AMissingTrailTextFileIsTrappedAndNothingIsWritten) {
  TempDir dir;
  // Both files are filled beforehand so that a write made ahead of the trap shows: a run that
  // moved the position on would change the 2.
  writeFile("TAGSPIN.SAY", "kept\r\n");
  writeFile("TAGSPIN.LIN", "2\r\n");
  testing::RunResult result = runTagspin(dir.path());
  expectTrapped(dir.path(), result, 53);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "kept\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
}

TEST(DefaultNames, ADirectoryInPlaceOfTheTrailTextFileIsTrappedWith75) {
  TempDir dir;
  // The name exists but is no regular file, which must give 75 and not the 53 of a missing file.
  ASSERT_EQ(::mkdir("TAGSPIN.TXT", 0755), 0);
  testing::RunResult result = runTagspin(dir.path());
  expectTrapped(dir.path(), result, 75);
  EXPECT_FALSE(exists("TAGSPIN.SAY"));
}

TEST(DefaultNames, AReadOnlySayFileIsTrappedWith75AndKeepsItsContent) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "L1\r\n");
  writeFile("TAGSPIN.SAY", "kept\r\n");
  // Renaming a new file over this one would need write permission on the directory only, so the
  // trap shows that the file's own mode counts.
  ASSERT_EQ(::chmod("TAGSPIN.SAY", 0444), 0);
  testing::RunResult result = runTagspin(dir.path());
  expectTrapped(dir.path(), result, 75);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "kept\r\n");
}

TEST(DefaultNames, ATrailTextNameThatFailsTheNameCheckIsTrappedWith64) {
  TempDir dir;
  // A decoy: the name becomes ABCDEFGH.I.TXT, and a program that dropped the part after the second
  // period would serve this file.
  writeFile("ABCDEFGH.I", "L1\r\n");
  // The byte after the "/" is passed over: the base name is ABCDEFGHI, so the
  // trail text file name ABCDEFGHI.TXT gets a second period.
  testing::RunResult result = runTagspin(dir.path(), {"/xabcdefghi"});
  expectTrapped(dir.path(), result, 64);
  EXPECT_FALSE(exists("ABCDEFGH.I.SAY"));
  EXPECT_FALSE(exists("ABCDEFGH.SAY"));
}

}  // namespace
}  // namespace tagspin
