// What a run does not fail for but warns of on standard error, once the terminal is given back:
// a line handed out that holds line feeds, a TAGSPIN.CFG line it ignores or that holds a line
// feed. The run itself goes on as without the warning.
#include <gtest/gtest.h>

#include <string>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

constexpr char kIgnoredLine[] =
    "tagspin: TAGSPIN.CFG: warning: its first line \"/srv/bbs/tags/\" holds no drive and colon "
    "and is ignored: the files are looked for in the working directory; write the directory with "
    "its drive, as C:\\SRV\\BBS\\TAGS\\\n";

TEST(RunWarnings, AConfigurationLineWithoutADriveIsIgnoredWithAWarning) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "here\r\n");
  writeFile("TAGSPIN.CFG", "/srv/bbs/tags/\r\n");
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "here\r\n");
  EXPECT_EQ(result.errors, kIgnoredLine);
}

// Told before the failure it leads to, which the run reports as ever.
TEST(RunWarnings, TheIgnoredLineComesBeforeTheFailureItLeadsTo) {
  TempDir dir;
  writeFile("TAGSPIN.CFG", "/srv/bbs/tags/\r\n");
  const RunResult result = runTagspin(dir.path());
  testing::expectTrapped(dir.path(), result, 53);
  EXPECT_EQ(result.errors, std::string(kIgnoredLine) +
                               "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory "
                               "(error 53: File NOT found)\n");
}

// A file of CR LF lines, a configuration line with its drive: no word.
TEST(RunWarnings, NoneForABoardAsMeant) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "one\r\ntwo\r\n");
  writeFile("TAGSPIN.CFG", "C:" + std::string("\r\n"));
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.errors, "");
}

// At a terminal the warning comes after the screen is given back (the cursor put back and
// shown), so that the next prompt stands under it.
TEST(RunWarningsAtATerminal, ComeAfterTheTerminalIsGivenBack) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "a\nb\n");
  testing::TerminalHarness terminal(25, 200);
  terminal.placeCursor(5, 1);
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0);
  const std::string& output = terminal.output();
  const std::string warning =
      "tagspin: TAGSPIN.TXT: warning: the line handed out holds 2 line feeds: the file has Unix "
      "line ends, and its lines run together into one; convert it with unix2dos -f (Debian "
      "package dos2unix)\r\n";
  ASSERT_GE(output.size(), warning.size());
  EXPECT_EQ(output.substr(output.size() - warning.size()), warning);
  EXPECT_EQ(output.find('\x1b', output.size() - warning.size()), std::string::npos);
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.trimmedRow(5), warning.substr(0, warning.size() - 2));
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "a\nb\n\r\n");
}

}  // namespace
}  // namespace tagspin
