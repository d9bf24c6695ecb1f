// The real program under hard use: runs killed at random moments, and many runs at once on
// one directory. Its files must always hold their old content or their complete new content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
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
using testing::Gate;
using testing::isNumberLine;
using testing::numberedLine;
using testing::numberedTrailText;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::startAtGate;
using testing::startNow;
using testing::TempDir;
using testing::waitForExit;
using testing::writeFile;
using Clock = std::chrono::steady_clock;

// One line of a numbered trail text file, and nothing else.
bool isSayLine(const std::optional<std::string>& content) {
  static const std::regex form("LINE [0-9]{7}\r\n");
  return content && std::regex_match(*content, form);
}

// Runs killed with SIGKILL anywhere from their start to their end: during the walk through a
// large trail text file, while the position file or the say file is written, or after.
TEST(ReliabilityEndToEnd, RunsKilledAtRandomMomentsLeaveWholeFiles) {
  constexpr int kLines = 200'000;  // 2.8 MB
  constexpr int kStart = 190'000;
  constexpr int kMaxKills = 400;
  const auto budget = std::chrono::seconds(8);

  TempDir dir;
  writeFile("TAGSPIN.TXT", numberedTrailText(kLines));
  writeFile("TAGSPIN.LIN", std::to_string(kStart) + "\r\n");

  // Whole runs first: they give the say file and how long a run takes, the fastest of a few
  // once the trail text file is in the cache.
  Clock::duration runTime = Clock::duration::max();
  for (int i = 0; i < 4; ++i) {
    const auto before = Clock::now();
    ASSERT_EQ(waitForExit(startNow({dir.path()})), 0);
    if (i > 0) runTime = std::min(runTime, Clock::now() - before);
  }
  ASSERT_EQ(readFile("TAGSPIN.SAY"), numberedLine(kStart + 3) + "\r\n");

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Up to a fifth past the measured time, so that some kills land after the work is done.
  std::uniform_int_distribution<long> delayNs(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(runTime).count() * 6 / 5);

  const std::set<std::string> programFiles = {"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"};
  int killed = 0;
  int finished = 0;
  int advanced = 0;
  std::set<std::string> leftovers;
  long position = kStart + 4;
  const auto end = Clock::now() + budget;
  for (int i = 0; i < kMaxKills && Clock::now() < end; ++i) {
    const std::string sayBefore = readFile("TAGSPIN.SAY");
    const pid_t child = startNow({dir.path()});
    const long ns = delayNs(random);
    struct timespec delay = {ns / 1'000'000'000, ns % 1'000'000'000};
    ::nanosleep(&delay, nullptr);
    ::kill(child, SIGKILL);
    const int status = waitForExit(child);
    if (status == 128 + SIGKILL) {
      ++killed;
    } else {
      ASSERT_EQ(status, 0) << "run " << i;
      ++finished;
    }

    const std::optional<std::string> lin = contentOf("TAGSPIN.LIN");
    ASSERT_TRUE(isNumberLine(lin))
        << "after run " << i << ": [" << lin.value_or("(missing)") << "]";
    const long now = std::stol(*lin);
    ASSERT_TRUE(now == position || now == position + 1) << "run " << i << " left " << now;
    const std::optional<std::string> say = contentOf("TAGSPIN.SAY");
    ASSERT_TRUE(say == sayBefore || say == numberedLine(static_cast<int>(position)) + "\r\n")
        << "run " << i << " left the say file [" << say.value_or("(missing)") << "]";
    ASSERT_FALSE(exists("ERROR.LOG")) << "run " << i;
    if (now != position) ++advanced;
    position = now;

    // A file a killed run leaves behind must carry a name no 8.3 lookup can match.
    for (const std::string& name : entriesOf(dir.path())) {
      if (programFiles.count(name) != 0) continue;
      leftovers.insert(name);
      ASSERT_EQ(name[0], '.') << "run " << i << " left " << name;
    }
  }
  ::testing::Test::RecordProperty("killed", killed);
  ::testing::Test::RecordProperty("finished", finished);
  std::printf(
      "[ info ] %d runs killed, %d finished before the kill, %d advanced the position, "
      "%d temporary files left; a whole run took %.1f ms\n",
      killed, finished, advanced, static_cast<int>(leftovers.size()),
      std::chrono::duration<double, std::milli>(runTime).count());
  for (const std::string& name : leftovers) std::printf("[ info ] left: %s\n", name.c_str());
  EXPECT_GT(killed, 0);

  // A later run goes on from the position the killed ones left.
  const RunResult result = runTagspin(dir.path());
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile("TAGSPIN.SAY"), numberedLine(static_cast<int>(position)) + "\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), std::to_string(position + 1) + "\r\n");
  EXPECT_FALSE(exists("ERROR.LOG"));
}

// Waves of runs let loose on one directory at the same moment, as on a board whose lines all
// log in at once: none fails, and whoever looks finds whole files.
TEST(ReliabilityEndToEnd, ManyRunsAtOnceOnOneDirectory) {
  constexpr int kRuns = 256;
  constexpr int kAtOnce = 32;
  TempDir dir;
  writeFile("TAGSPIN.TXT", numberedTrailText(1000));
  writeFile("TAGSPIN.LIN", "1\r\n");

  int samples = 0;
  int brokenPositions = 0;
  int brokenSays = 0;
  std::string firstBroken;
  std::vector<int> statuses;
  for (int wave = 0; wave < kRuns / kAtOnce; ++wave) {
    Gate gate;
    for (int i = 0; i < kAtOnce; ++i) startAtGate(gate, {dir.path()});
    gate.open();  // all of them start now

    int running = kAtOnce;
    while (running > 0) {
      const std::optional<std::string> lin = contentOf("TAGSPIN.LIN");
      const std::optional<std::string> say = contentOf("TAGSPIN.SAY");
      ++samples;
      if (!isNumberLine(lin)) {
        if (brokenPositions++ + brokenSays == 0)
          firstBroken = "position file [" + lin.value_or("") + "]";
      }
      if (say && !isSayLine(say)) {
        if (brokenPositions + brokenSays++ == 0) firstBroken = "say file [" + *say + "]";
      }
      int raw = 0;
      const pid_t done = ::waitpid(-1, &raw, WNOHANG);
      if (done > 0) {
        --running;
        statuses.push_back(exitStatusOf(raw));
      }
    }
  }
  std::printf("[ info ] %d runs, %d at a time; %d looks at the files while they ran\n", kRuns,
              kAtOnce, samples);
  EXPECT_EQ(brokenPositions + brokenSays, 0) << "of " << samples << " looks; " << firstBroken;
  EXPECT_EQ(statuses, std::vector<int>(kRuns, 0));
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_TRUE(isNumberLine(contentOf("TAGSPIN.LIN")));
  EXPECT_TRUE(isSayLine(contentOf("TAGSPIN.SAY")));
  EXPECT_EQ(entriesOf(dir.path()),
            (std::set<std::string>{"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}));
}

}  // namespace
}  // namespace tagspin
