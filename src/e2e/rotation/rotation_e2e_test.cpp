// The rotation across runs of the real program: the position file as people leave it, as
// runs leave it, and as failed and concurrent runs leave it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/gated_runs.h"

namespace tagspin {
namespace {

using testing::contentOf;
using testing::entriesOf;
using testing::exists;
using testing::exitStatusOf;
using testing::expectLastFileOpened;
using testing::expectTrapped;
using testing::isNumberLine;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::startNow;
using testing::TempDir;
using testing::waitForExit;
using testing::writeFile;

// Lines L1 to Ln, each with CR LF.
std::string trailText(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// What a position file holds before a run, which line the run selects, and what the file
// holds after it.
TEST(RotationEndToEnd, PositionFilesAsPeopleLeaveThem) {
  struct Row {
    const char* label;
    std::optional<std::string> before;  // nothing: no position file
    int trailLines;
    std::string say;    // the selected line
    std::string after;  // the position file after the run
  };
  const Row rows[] = {
      {"absent", std::nullopt, 10, "L1", "2\r\n"},
      {"2", "2\r\n", 10, "L2", "3\r\n"},
      {"9", "9\r\n", 10, "L9", "10\r\n"},
      {"10, the last line", "10\r\n", 10, "L10", "1\r\n"},
      {"25, beyond the end", "25\r\n", 10, "L10", "1\r\n"},
      {"0", "0\r\n", 10, "L1", "1\r\n"},
      {"-5", "-5\r\n", 10, "L1", "-4\r\n"},
      {"2.5", "2.5\r\n", 10, "L2", "3.5\r\n"},
      {"abc", "abc\r\n", 10, "L1", "1\r\n"},
      {"12 then more lines", "12\r\n3\r\n4\r\n", 20, "L12", "13\r\n"},
      {"7 left", "7 left\r\n", 10, "L7", "8\r\n"},
      {"empty first line, then 5", "\r\n5\r\n", 10, "L1", "1\r\n"},
      {"hexadecimal", "&H3\r\n", 10, "L3", "4\r\n"},
      {"blanks before, no line end", "   4", 10, "L4", "5\r\n"},
      {"exponent form", "1E+01\r\n", 20, "L10", "11\r\n"},
      // A lone LF ends no line, and a number passes over it: the first line reads as 39.
      {"lone LF inside the number", "3\n9\r\n", 40, "L39", "40\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    writeFile("TAGSPIN.TXT", trailText(row.trailLines));
    if (row.before) writeFile("TAGSPIN.LIN", *row.before);
    const RunResult result = runTagspin(dir.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile("TAGSPIN.SAY"), row.say + "\r\n");
    EXPECT_EQ(readFile("TAGSPIN.LIN"), row.after);
    EXPECT_FALSE(exists("ERROR.LOG"));
  }
}

// A position file that gives no position stops the run before anything is written, and every
// later run stops the same way until a person mends the file.
TEST(RotationEndToEnd, PositionFileThatGivesNoPositionIsTrappedAndKept) {
  struct Row {
    const char* label;
    std::string before;
    int error;
  };
  const Row rows[] = {
      {"empty file", "", 62},
      {"end-of-file byte first",
       "\x1A"
       "5\r\n",
       62},
      {"too large for single precision", "1E39\r\n", 6},
      {"beyond double precision", "1E999\r\n", 6},
      {"% after a fraction", "5.5%\r\n", 13},
      {"% after a number beyond 16 bits", "40000%\r\n", 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    writeFile("TAGSPIN.TXT", trailText(10));
    writeFile("TAGSPIN.LIN", row.before);
    writeFile("TAGSPIN.SAY", "OLD\r\n");
    for (int run = 0; run < 2; ++run) {
      const RunResult result = runTagspin(dir.path());
      expectTrapped(dir.path(), result, row.error);
      expectLastFileOpened(dir.path(), "TAGSPIN.LIN");
      EXPECT_EQ(readFile("TAGSPIN.LIN"), row.before);
      EXPECT_EQ(readFile("TAGSPIN.SAY"), "OLD\r\n");
    }
  }
}

TEST(RotationEndToEnd, ThreeLinesRotateAcrossFourRuns) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "L1\r\nL2\r\nL3\r\n");
  const struct {
    const char* say;
    const char* after;
  } runs[] = {{"L1", "2"}, {"L2", "3"}, {"L3", "1"}, {"L1", "2"}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.say);
    const RunResult result = runTagspin(dir.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile("TAGSPIN.SAY"), std::string(run.say) + "\r\n");
    EXPECT_EQ(readFile("TAGSPIN.LIN"), std::string(run.after) + "\r\n");
  }
}

TEST(RotationEndToEnd, RunsWithAndWithoutABaseNameShareThePositionFile) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "T1\r\nT2\r\nT3\r\nT4\r\n");
  writeFile("NEWS.TXT", "N1\r\nN2\r\nN3\r\nN4\r\n");
  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "T1\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");

  EXPECT_EQ(runTagspin(dir.path(), {"/ NEWS"}).status, 0);
  EXPECT_EQ(readFile("NEWS.SAY"), "N2\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "T1\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_FALSE(exists("NEWS.LIN"));

  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "T3\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "4\r\n");
}

// From 10,000,000 on the position is written with seven significant digits, so a trail text
// file of more lines stays at line 10,000,000.
TEST(RotationEndToEnd, PositionsFromTenMillionOnAreWrittenInExponentForm) {
  TempDir dir;
  std::string text(2 * 9'999'998, '\n');  // lines 1 to 9,999,998 empty
  for (std::size_t i = 0; i < text.size(); i += 2) text[i] = '\r';
  text += "NINE\r\nTEN\r\nMORE\r\n";  // lines 9,999,999 to 10,000,001
  writeFile("TAGSPIN.TXT", text);
  writeFile("TAGSPIN.LIN", "9999999\r\n");

  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "NINE\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "1E+07\r\n");

  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "TEN\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "1E+07\r\n");
}

// A disk that takes no more than two bytes per file refuses the new position file; the old
// one stays whole and no temporary file is left beside it.
TEST(RotationEndToEnd, FailedWriteOfThePositionFileKeepsTheOldOne) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", trailText(10));
  const std::string old = "4\r\nsecond line, never read\r\n";
  writeFile("TAGSPIN.LIN", old);
  writeFile("TAGSPIN.SAY", "OLD\r\n");
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  // The output goes into a pipe, which the limit does not touch.
  const pid_t child =
      startNow({.directory = dir.path(), .fileSizeLimit = 2, .outputDescriptor = pipeFds[1]});
  ::close(pipeFds[1]);
  const std::string output = testing::readToEnd(pipeFds[0]);
  ::close(pipeFds[0]);
  const int status = waitForExit(child);
  // The error log cannot be written under this limit either; the run must still end by itself,
  // with 1 for a failure that is not logged.
  EXPECT_TRUE(status == 1 || status == 255) << status << output;
  if (status == 255) {
    EXPECT_NE(output.find("Disk full in line"), std::string::npos) << output;
  }
  EXPECT_EQ(readFile("TAGSPIN.LIN"), old);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "OLD\r\n");
  // The record of the error log cannot be written whole under this limit; what there is of it
  // is its beginning.
  const std::string record =
      "*** Kelvor *** Execution error # 61\r\n\r\n\r\n"
      "Last file opened TAGSPIN.TXT\r\n" +
      std::string(66, '-') + "\r\n";
  if (const std::optional<std::string> log = contentOf("ERROR.LOG")) {
    EXPECT_EQ(record.rfind(*log, 0), 0u) << *log;
  }
  std::set<std::string> left = entriesOf(dir.path());
  left.erase("ERROR.LOG");
  EXPECT_EQ(left, (std::set<std::string>{"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}));

  // With room on the disk again the rotation goes on from the kept position.
  EXPECT_EQ(runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "L4\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "5\r\n");
}

// Runs started together on one directory, as on a board with several lines: none of them
// fails, and whenever another process looks, the position file holds one number line.
TEST(RotationEndToEnd, ConcurrentRunsNeverSeeABrokenPositionFile) {
  constexpr int kRuns = 64;
  constexpr int kAtOnce = 16;
  TempDir dir;
  ASSERT_EQ(::mkdir("out", 0755), 0);
  writeFile("TAGSPIN.TXT", trailText(10));
  writeFile("TAGSPIN.LIN", "1\r\n");

  std::vector<std::pair<pid_t, int>> started;  // child and its number
  std::vector<int> statusOf(kRuns, -1);
  int running = 0;
  int next = 0;
  int samples = 0;
  int brokenSamples = 0;
  std::string firstBroken;
  while (next < kRuns || running > 0) {
    while (running < kAtOnce && next < kRuns) {
      const std::string output = dir.path() + "/out/" + std::to_string(next) + ".txt";
      started.emplace_back(startNow({.directory = dir.path(), .output = output}), next);
      ++running;
      ++next;
    }
    const std::optional<std::string> lin = contentOf(dir.path() + "/TAGSPIN.LIN");
    ++samples;
    if (!lin || !isNumberLine(*lin)) {
      if (brokenSamples++ == 0) firstBroken = lin ? "[" + *lin + "]" : "(missing)";
    }
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      --running;
      for (const auto& [pid, number] : started) {
        if (pid == done) {
          statusOf[number] = exitStatusOf(status);
        }
      }
    }
  }
  EXPECT_EQ(brokenSamples, 0) << "of " << samples << " looks, first: " << firstBroken;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(statusOf[i], 0) << "run " << i << ": "
                              << readFile("out/" + std::to_string(i) + ".txt");
  }
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_TRUE(isNumberLine(readFile("TAGSPIN.LIN")));
  EXPECT_TRUE(std::regex_match(readFile("TAGSPIN.SAY"), std::regex("L[0-9]+\r\n")));
  EXPECT_EQ(entriesOf(dir.path()),
            (std::set<std::string>{"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY", "out"}));
}

}  // namespace
}  // namespace tagspin
