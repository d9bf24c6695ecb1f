// Many runs of the real program let loose on one working directory at the same instant, as on
// a board whose nodes all log in at once: they must behave as if they had taken turns. Every
// run gets a line of its own, every failure its whole error log record, and a full disk takes
// whole records only.
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/system/deadline.h"
#include "test_support/child_process.h"
#include "test_support/fault_matrix.h"
#include "test_support/file_times.h"
#include "test_support/files.h"
#include "test_support/gated_runs.h"
#include "test_support/lock_holder.h"
#include "test_support/private_mounts.h"

namespace tagspin {
namespace {

using testing::ageEntry;
using testing::contentOf;
using testing::enterPrivateMounts;
using testing::entriesOf;
using testing::exists;
using testing::exitStatusOf;
using testing::Gate;
using testing::GatedLaunch;
using testing::logRecord;
using testing::numberedLine;
using testing::numberedTrailText;
using testing::occurrences;
using testing::readFile;
using testing::repeated;
using testing::startAtGate;
using testing::TempDir;
using testing::textFromChild;
using testing::waitForExit;
using testing::writeFile;

// However slow the machine, a wave of runs that has not ended by then is stuck.
constexpr std::int64_t kPatienceMs = 120 * 1000;

// Waits for every child; those still running after the patience are killed (status 128 + 9).
// Gives the exit statuses, 128 + the signal for a child a signal ended.
std::vector<int> waitAll(const std::vector<pid_t>& children) {
  std::vector<int> statuses(children.size(), -1);
  std::size_t left = children.size();
  const host::Deadline deadline = host::Deadline::after(kPatienceMs);
  bool killed = false;
  while (left > 0) {
    int raw = 0;
    const pid_t done = ::waitpid(-1, &raw, WNOHANG);
    if (done > 0) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i] != done) continue;
        statuses[i] = exitStatusOf(raw);
        --left;
      }
      continue;
    }
    if (done < 0 && errno != EINTR) break;
    if (!killed && deadline.passed()) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        if (statuses[i] < 0) ::kill(children[i], SIGKILL);
      }
      killed = true;
    }
    host::sleepMs(2);
  }
  return statuses;
}

// Starts count runs as the launch says, all at once, and waits for them; gives their exit
// statuses. Output files are numbered: launch.output followed by the run's number.
std::vector<int> runAtOnce(int count, const GatedLaunch& launch, bool numberedOutputs = false) {
  Gate gate;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    GatedLaunch one = launch;
    if (numberedOutputs) one.output += std::to_string(i);
    const pid_t child = startAtGate(gate, one);
    if (child < 0) {
      ADD_FAILURE() << "fork failed after " << i << " children: " << std::strerror(errno);
      break;
    }
    children.push_back(child);
  }
  const std::int64_t start = host::monotonicMs();
  gate.open();
  std::vector<int> statuses = waitAll(children);
  std::printf("[ info ] %d run(s) at once took %lld ms from the gate to the last exit\n", count,
              static_cast<long long>(host::monotonicMs() - start));
  return statuses;
}

// How many times the record stands in text, whatever lies between.
// How many whole copies of record text holds, or -1 when it holds anything else.
int wholeRecords(const std::string& text, const std::string& record) {
  if (text.size() % record.size() != 0) return -1;
  for (std::size_t at = 0; at < text.size(); at += record.size()) {
    if (text.compare(at, record.size(), record) != 0) return -1;
  }
  return static_cast<int>(text.size() / record.size());
}

class SharedDirectory : public ::testing::Test {
 protected:
  SharedDirectory() {
    std::filesystem::create_directory("WORK");
    std::filesystem::create_directory("OUT");
    work = dir.path() + "/WORK";
  }
  TempDir dir;
  std::string work;
};

// A directory on /dev/shm when that is a tmpfs, removed with what it holds when the object
// goes; else nothing.
class MemoryDirectory {
 public:
  MemoryDirectory() {
    struct statfs fs;
    char name[] = "/dev/shm/tsXXXXXX";
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::mkdtemp(name)) {
      path_ = name;
    }
  }
  ~MemoryDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The rotation of each run is its own: 500 runs on a 1,000-line file hand out lines 1 to 500,
// one each, and leave the position at 501 and line 500 in the say file. In memory where it can
// be, so that a slow disk's syncs do not make the runs wait past their patience for their turn.
TEST_F(SharedDirectory, EveryRunGetsALineOfItsOwn) {
  constexpr int kRuns = 500;
  MemoryDirectory memory;
  if (!memory.path().empty()) work = memory.path();
  std::printf("[ info ] the runs work in %s\n", work.c_str());
  writeFile(work + "/TAGSPIN.TXT", numberedTrailText(1000));
  const std::vector<int> statuses =
      runAtOnce(kRuns, {.directory = work, .output = dir.path() + "/OUT/"}, true);
  EXPECT_EQ(statuses, std::vector<int>(kRuns, 0));

  // Redirected, a run writes its status line and then its selected line, each with CR LF.
  const std::regex form("[^\r\n]*\r\n(LINE [0-9]{7})\r\n");
  std::set<std::string> handedOut;
  int unreadable = 0;
  for (int i = 0; i < kRuns; ++i) {
    const std::string output = contentOf("OUT/" + std::to_string(i)).value_or("");
    std::smatch match;
    if (std::regex_match(output, match, form)) {
      handedOut.insert(match[1]);
    } else if (unreadable++ == 0) {
      ADD_FAILURE() << "run " << i << " wrote [" << output << "]";
    }
  }
  std::set<std::string> expected;
  for (int n = 1; n <= kRuns; ++n) expected.insert(numberedLine(n));
  std::printf("[ info ] %zu different lines handed out by %d runs; position file [%s]\n",
              handedOut.size(), kRuns, contentOf(work + "/TAGSPIN.LIN").value_or("").c_str());
  EXPECT_EQ(handedOut, expected);
  EXPECT_EQ(readFile(work + "/TAGSPIN.LIN"), "501\r\n");
  EXPECT_EQ(readFile(work + "/TAGSPIN.SAY"), "LINE 0000500\r\n");
  EXPECT_FALSE(exists(work + "/ERROR.LOG"));
  EXPECT_EQ(entriesOf(work), (std::set<std::string>{"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}));
}

// Each failing run appends its record whole, at the end as it stands when the record goes in.
TEST_F(SharedDirectory, EveryFailureLogsItsWholeRecord) {
  constexpr int kRuns = 400;
  const std::vector<int> statuses = runAtOnce(kRuns, {.directory = work});
  EXPECT_EQ(statuses, std::vector<int>(kRuns, 0));
  const std::string log = readFile("WORK/ERROR.LOG");
  const std::string record = logRecord(53, "TAGSPIN.TXT");
  std::printf("[ info ] %zu bytes in the log (%zu records' worth), %d whole records in it\n",
              log.size(), log.size() / record.size(), occurrences(log, record));
  EXPECT_EQ(wholeRecords(log, record), kRuns);
  EXPECT_EQ(entriesOf(work), std::set<std::string>{"ERROR.LOG"});
}

// A file size limit makes the disk full for the log part way through the waves of records: the
// records that fit are there whole, one after the other, and nothing of those that did not.
// The first record goes over the end-of-file byte of the log, as it would alone.
TEST_F(SharedDirectory, AFullDiskTakesWholeRecordsOnly) {
  constexpr int kRuns = 400;
  const std::string record = logRecord(53, "TAGSPIN.TXT");  // 139 bytes
  writeFile("WORK/ERROR.LOG",
            "abc\x1A"
            "defghij");
  // Room for "abc" and five records, and 60 bytes of a sixth.
  const rlim_t limit = 3 + 5 * 139 + 60;
  const std::vector<int> statuses = runAtOnce(kRuns, {.directory = work, .fileSizeLimit = limit});
  // The five runs whose record went in end with 0, the others, unlogged, with 1.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 5);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), kRuns - 5);
  EXPECT_EQ(readFile("WORK/ERROR.LOG"), "abc" + repeated(record, 5));
}

// A small tmpfs, really full: only whole records, as many as it holds.
TEST_F(SharedDirectory, AFullFileSystemTakesWholeRecordsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  constexpr int kRuns = 400;
  const std::string record = logRecord(53, "TAGSPIN.TXT");
  // The mount lives in a mount namespace of a child of its own, which gives back the log it
  // found; it goes with the child.
  const std::string answer = textFromChild([&]() -> std::string {
    if (const std::string refused = enterPrivateMounts(); !refused.empty()) {
      return "skip: " + refused;
    }
    if (::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=16k") != 0) {
      return "skip: no tmpfs: " + std::string(std::strerror(errno));
    }
    const std::vector<int> statuses = runAtOnce(kRuns, {.directory = work});
    // A run whose record did not fit ends with 1, unlogged; any other status is a failure.
    int failed = 0;
    int unlogged = 0;
    for (int status : statuses) {
      failed += status != 0 && status != 1;
      unlogged += status == 1;
    }
    return "failed " + std::to_string(failed) + " unlogged " + std::to_string(unlogged) + "\n" +
           contentOf("WORK/ERROR.LOG").value_or("");
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  const std::size_t split = answer.find('\n');
  ASSERT_NE(split, std::string::npos) << answer;
  EXPECT_EQ(answer.substr(0, split), "failed 0 unlogged " + std::to_string(kRuns - 117));
  const std::string log = answer.substr(split + 1);
  const int records = wholeRecords(log, record);
  std::printf("[ info ] a 16 KiB tmpfs took %zu bytes of the log: %d whole records\n", log.size(),
              records);
  // 16 KiB hold 117 records of 139 bytes, and 121 bytes of one more.
  EXPECT_EQ(records, 117) << log.size() << " bytes";
}

// Another process that keeps the working directory's turn holds a run up for five seconds at
// most: then it goes on alone, as if nothing had been in the way, and says so on standard error.
TEST_F(SharedDirectory, ARunGoesOnAloneWhenTheTurnIsKeptFromIt) {
  writeFile("WORK/TAGSPIN.TXT", "one\r\ntwo\r\n");
  writeFile("WORK/.tagspin.turn", "");
  ASSERT_EQ(::chmod("WORK/.tagspin.turn", 0600), 0);  // a fit turn file of the directory's owner
  testing::LockHolder keeper(work + "/.tagspin.turn", testing::LockKind::kOfdWrite);
  ASSERT_TRUE(keeper.locked());
  const std::vector<int> statuses = runAtOnce(1, {.directory = work, .output = "OUT/ONE"});
  EXPECT_EQ(statuses, std::vector<int>{0});
  const std::string notice =
      "tagspin: another process kept the working directory's turn for 5 seconds; this run goes "
      "on without it\n";
  const std::string output = readFile("OUT/ONE");
  // The notice comes last, after the two lines.
  EXPECT_EQ(output.substr(std::min(output.find("\r\n"), output.size())), "\r\none\r\n" + notice);
  EXPECT_EQ(readFile("WORK/TAGSPIN.LIN"), "2\r\n");
  EXPECT_EQ(readFile("WORK/TAGSPIN.SAY"), "one\r\n");
  EXPECT_FALSE(exists("WORK/ERROR.LOG"));
}

// A temporary file a killed run left in the working directory goes with the next run once its
// process is gone and it is clearly stale; one that may be another run's, in flight, stays.
TEST_F(SharedDirectory, AStaleTemporaryFileGoesWithTheNextRun) {
  const pid_t gone = testing::goneProcessId();
  const std::string stale = ".tagspin-" + std::to_string(gone) + "-1f2e3d0";
  const std::string young = ".tagspin-" + std::to_string(gone) + "-5a6b7c0";
  writeFile("WORK/TAGSPIN.TXT", "one\r\ntwo\r\n");
  writeFile("WORK/" + stale, "7\r\n");
  writeFile("WORK/" + young, "8\r\n");
  ASSERT_TRUE(ageEntry("WORK/" + stale, 11 * 60));
  EXPECT_EQ(runAtOnce(1, {.directory = work}), std::vector<int>{0});
  EXPECT_EQ(entriesOf(work),
            (std::set<std::string>{young, "TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}));
  EXPECT_EQ(readFile("WORK/TAGSPIN.SAY"), "one\r\n");
}

}  // namespace
}  // namespace tagspin
