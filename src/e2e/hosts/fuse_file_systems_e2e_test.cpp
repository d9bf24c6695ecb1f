// The real program on the FUSE file systems boards keep their files on, mounted from Debian's
// packages in a mount namespace of the test's own: NTFS with and without ignore_case, exFAT,
// FAT and a directory served over SSH. On each, a rotation goes round, runs at once hand out a
// line each while every run holds the turn a while, a killed run leaves the position file old
// or new, a trail text file another program replaces is read new, and lower-case names serve.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/files/dos_names.h"
#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/fuse_mounts.h"
#include "test_support/gated_runs.h"
#include "test_support/private_mounts.h"

namespace tagspin {
namespace {

using testing::contentOf;
using testing::drivePath;
using testing::enterPrivateMounts;
using testing::entriesOf;
using testing::FuseKind;
using testing::FuseMount;
using testing::Gate;
using testing::numberedLine;
using testing::numberedTrailText;
using testing::runTagspin;
using testing::startAtGate;
using testing::startNow;
using testing::TempDir;
using testing::textFromChild;
using testing::waitForExit;
using testing::writeFile;

// However slow the machine, runs that have not all ended by then are stuck.
constexpr std::int64_t kPatienceMs = 150 * 1000;

struct FileSystemRow {
  const char* name;
  FuseKind kind;
  bool findsEverySpelling;  // TAGSPIN.TXT and tagspin.txt name one file
};

const FileSystemRow kFileSystems[] = {
    {"NtfsIgnoreCase", FuseKind::kNtfsIgnoreCase, true},
    {"Ntfs", FuseKind::kNtfs, false},
    {"Exfat", FuseKind::kExfat, true},
    {"Fat", FuseKind::kFat, true},
    {"Sshfs", FuseKind::kSshfs, false},
};

class FileSystems : public ::testing::TestWithParam<FileSystemRow> {
 protected:
  // Runs body in a child process of its own mount namespace, given the root of a fresh file
  // system of the row's kind (the board) and a directory outside it; gives what body returned.
  // Skips the test where this machine cannot mount one.
  std::string onFileSystem(const std::function<std::string(const std::string& board,
                                                           const std::string& outside)>& body) {
    std::filesystem::create_directory("WORK");
    std::filesystem::create_directory("OUT");
    std::filesystem::create_directory("MNT");
    const std::string work = dir_.path() + "/WORK";
    const std::string outside = dir_.path() + "/OUT";
    const std::string board = dir_.path() + "/MNT";
    const FuseKind kind = GetParam().kind;
    std::string answer = textFromChild([&]() -> std::string {
      if (::geteuid() != 0) return "skip: mounting needs root";
      if (const std::string refused = enterPrivateMounts(); !refused.empty()) {
        return "skip: " + refused;
      }
      FuseMount mount;
      if (const std::string lacking = mount.mount(kind, work, board); !lacking.empty()) {
        return "skip: " + lacking;
      }
      return body(board, outside);
    });
    if (answer.rfind("skip: ", 0) == 0) skipped_ = answer.substr(6);
    return answer;
  }

  std::string skipped_;

 private:
  TempDir dir_;
};

#define SKIP_WHERE_NOT_MOUNTED()                         \
  if (!skipped_.empty()) {                               \
    GTEST_SKIP() << GetParam().name << ": " << skipped_; \
  }

// What a file holds, or "none".
std::string held(const std::string& path) { return contentOf(path).value_or("none"); }

// Twelve runs go through a file of twelve lines and the thirteenth starts again at line 1; after
// each the say file holds the line and the position file the next, read under the program's
// own spelling (on NTFS with ignore_case the position file was lost from the second run on).
TEST_P(FileSystems, TwelveRunsInARowGoRoundTheFile) {
  const std::string transcript = onFileSystem([](const std::string& board, const std::string&) {
    writeFile(board + "/TAGSPIN.TXT", numberedTrailText(12));
    std::string said;
    for (int run = 1; run <= 13; ++run) {
      const testing::RunResult result = runTagspin(board);
      said += std::to_string(result.status) + " " + held(board + "/TAGSPIN.SAY") +
              held(board + "/TAGSPIN.LIN") + result.errors + "|";
    }
    return said;
  });
  SKIP_WHERE_NOT_MOUNTED();
  std::string expected;
  for (int run = 1; run <= 13; ++run) {
    const int line = run == 13 ? 1 : run;
    expected +=
        "0 " + numberedLine(line) + "\r\n" + std::to_string(line == 12 ? 1 : line + 1) + "\r\n|";
  }
  EXPECT_EQ(transcript, expected);
}

// Serves the FIFO as the say file of the runs: opens it for reading every 60 ms, so that the
// run that holds the turn waits for it that long, and takes what each writes, until every
// child has ended. Gives all it read; *ended counts the children that ended with status 0.
std::string serveSlowly(const std::string& fifo, const std::vector<pid_t>& children, int* ended) {
  std::string served;
  std::map<pid_t, bool> running;
  for (pid_t child : children) running[child] = true;
  *ended = 0;
  const host::Deadline deadline = host::Deadline::after(kPatienceMs);
  while (!running.empty()) {
    int raw = 0;
    for (pid_t done; (done = ::waitpid(-1, &raw, WNOHANG)) > 0;) {
      if (running.erase(done) > 0 && testing::exitStatusOf(raw) == 0) ++*ended;
    }
    if (deadline.passed()) {
      for (const auto& [child, _] : running) ::kill(child, SIGKILL);
    }
    host::sleepMs(60);
    host::Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!reader.isOpen()) break;
    // A writer's bytes, then its close; a reader nobody wrote to for a while is closed again.
    pollfd wait = {reader.get(), POLLIN, 0};
    int timeout = 200;
    while (::poll(&wait, 1, timeout) > 0) {
      char buffer[512];
      const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      served.append(buffer, static_cast<std::size_t>(n));
      timeout = 2000;
    }
  }
  return served;
}

// 100 runs at once, each holding the turn at least 60 ms while it waits to hand its line to
// the say file (a FIFO beside the trail text file, outside, by the prefix of TAGSPIN.CFG), so
// that the whole queue takes more than 5 seconds: every line is handed out exactly once, and
// the position file on the board ends at 101.
TEST_P(FileSystems, OneHundredRunsAtOnceOnSlowTurnsHandOutALineEach) {
  constexpr int kRuns = 100;
  const std::string transcript = onFileSystem([](const std::string& board,
                                                 const std::string& outside) {
    writeFile(outside + "/TAGSPIN.TXT", numberedTrailText(1000));
    const std::string fifo = outside + "/TAGSPIN.SAY";
    if (::mkfifo(fifo.c_str(), 0644) != 0) return std::string("no FIFO");
    writeFile(board + "/TAGSPIN.CFG", drivePath(outside) + "\r\n");
    Gate gate;
    std::vector<pid_t> children;
    for (int i = 0; i < kRuns; ++i) {
      const pid_t child =
          startAtGate(gate, {.directory = board, .output = outside + "/RUN" + std::to_string(i)});
      if (child < 0) return "fork failed after " + std::to_string(i) + " children";
      children.push_back(child);
    }
    const std::int64_t start = host::monotonicMs();
    gate.open();
    int ended = 0;
    const std::string served = serveSlowly(fifo, children, &ended);
    std::printf("[ info ] %d runs took %lld ms from the gate to the last exit\n", kRuns,
                static_cast<long long>(host::monotonicMs() - start));
    std::fflush(stdout);  // the child ends without flushing
    std::map<std::string, int> times;
    for (std::size_t at = 0; at < served.size();) {
      const std::size_t end = served.find("\r\n", at);
      if (end == std::string::npos) break;
      ++times[served.substr(at, end - at)];
      at = end + 2;
    }
    int once = 0;
    for (int n = 1; n <= kRuns; ++n) {
      const auto found = times.find(numberedLine(n));
      once += found != times.end() && found->second == 1;
    }
    int complaints = 0;
    std::string firstComplaint;
    for (int i = 0; i < kRuns; ++i) {
      const std::string output = held(outside + "/RUN" + std::to_string(i));
      const std::size_t at = output.find("tagspin:");
      if (at == std::string::npos) continue;
      if (complaints++ == 0) firstComplaint = " (" + output.substr(at) + ")";
    }
    std::printf("[ info ] %zu different lines in %zu bytes served\n", times.size(), served.size());
    std::fflush(stdout);  // the child ends without flushing
    return std::to_string(ended) + " ended, " + std::to_string(once) + " lines once, " +
           std::to_string(times.size()) + " lines, " + std::to_string(complaints) +
           " complaints, position " + held(board + "/TAGSPIN.LIN") + firstComplaint;
  });
  SKIP_WHERE_NOT_MOUNTED();
  EXPECT_EQ(transcript, "100 ended, 100 lines once, 100 lines, 0 complaints, position 101\r\n");
}

// The path of the entry the board lists for the program's name (in any case), or of the name
// itself where it lists none.
std::string listed(const std::string& board, const std::string& name) {
  for (const std::string& entry : entriesOf(board)) {
    if (host::isSpellingOf(entry, name)) return board + "/" + entry;
  }
  return board + "/" + name;
}

// Runs killed at moments spread over a run's length: the position file, as the directory
// lists it, is always there with the old or the new number whole, and the say file holds a
// whole line; a run after them goes on from there.
TEST_P(FileSystems, AKilledRunLeavesThePositionFileOldOrNew) {
  constexpr int kKills = 40;
  const std::string transcript = onFileSystem([](const std::string& board, const std::string&) {
    writeFile(board + "/TAGSPIN.TXT", numberedTrailText(1000));
    writeFile(board + "/TAGSPIN.LIN", "1\r\n");
    // How long a whole run takes here, to spread the kills over it.
    const std::int64_t before = host::monotonicMs();
    (void)runTagspin(board);
    const std::int64_t length = std::max<std::int64_t>(host::monotonicMs() - before, 4);
    int number = 2;
    int broken = 0;
    int lagging = 0;
    std::string firstBroken;
    for (int i = 0; i < kKills; ++i) {
      const pid_t child = startNow({.directory = board});
      if (child < 0) return std::string("no child");
      ::usleep(static_cast<useconds_t>(length * 1000 * i / kKills));
      ::kill(child, SIGKILL);
      (void)waitForExit(child);
      const std::string now = held(listed(board, "TAGSPIN.LIN"));
      const std::string say = held(listed(board, "TAGSPIN.SAY"));
      if (now == std::to_string(number + 1) + "\r\n") ++number;
      // The say file holds, whole, the line of the last run that got so far, which may be
      // older than the position file when runs were killed between the two.
      bool wholeSay = false;
      for (int line = 1; line < number; ++line) wholeSay |= say == numberedLine(line) + "\r\n";
      if (now != std::to_string(number) + "\r\n" || !wholeSay) {
        if (broken++ == 0) firstBroken = "position [" + now + "] say [" + say + "]";
      }
      // Killed between a rename and its look at the other spellings, a run leaves the kernel an
      // entry that leads nowhere until the file system's entry timeout: told, not failed.
      lagging += held(board + "/TAGSPIN.LIN") != now;
    }
    const testing::RunResult last = runTagspin(board);
    const bool wentOn = last.status == 0 &&
                        held(listed(board, "TAGSPIN.LIN")) == std::to_string(number + 1) + "\r\n" &&
                        held(listed(board, "TAGSPIN.SAY")) == numberedLine(number) + "\r\n";
    std::printf(
        "[ info ] %d kills over %lld ms; the position went from 2 to %d; TAGSPIN.LIN "
        "lagged behind the listed spelling after %d of them\n",
        kKills, static_cast<long long>(length), number, lagging);
    std::fflush(stdout);  // the child ends without flushing
    return std::to_string(broken) + " broken " + firstBroken + (wentOn ? ", went on" : ", stuck");
  });
  SKIP_WHERE_NOT_MOUNTED();
  EXPECT_EQ(transcript, "0 broken , went on");
}

// Another program replaces the trail text file between runs (mv new tagspin.txt, as a sysop
// does; TAGSPIN.TXT where that would be a second file): the next run reads the new one (on
// exFAT the runs read the old file under TAGSPIN.TXT for seconds).
TEST_P(FileSystems, ATrailTextFileMovedIntoPlaceIsReadNew) {
  const bool folds = GetParam().findsEverySpelling;
  const std::string transcript =
      onFileSystem([folds](const std::string& board, const std::string&) {
        writeFile(board + "/TAGSPIN.TXT", numberedTrailText(12));
        const std::string moved = board + (folds ? "/tagspin.txt" : "/TAGSPIN.TXT");
        // One run, and what it left in the say file.
        auto run = [&board] {
          const int status = runTagspin(board).status;
          return std::to_string(status) + " " + held(board + "/TAGSPIN.SAY") + "|";
        };
        // Two runs first: from the second on, exfat-fuse went on serving the old file.
        std::string said = run();
        said += run();
        for (const char* word : {"NEW", "AGAIN"}) {
          const std::string w(word);
          writeFile(board + "/new", w + " 1\r\n" + w + " 2\r\n" + w + " 3\r\n" + w + " 4\r\n");
          if (::rename((board + "/new").c_str(), moved.c_str()) != 0) return std::string("no mv");
          said += run();
        }
        return said;
      });
  SKIP_WHERE_NOT_MOUNTED();
  EXPECT_EQ(transcript, "0 LINE 0000001\r\n|0 LINE 0000002\r\n|0 NEW 3\r\n|0 AGAIN 4\r\n|");
}

// Files a sysop made in lower case serve as the program's names, and are replaced under their
// own spelling: no second entry appears (on sshfs tagspin.txt was not found at all).
TEST_P(FileSystems, NamesInLowerCaseServe) {
  const bool folds = GetParam().findsEverySpelling;
  const std::string transcript = onFileSystem([](const std::string& board, const std::string&) {
    writeFile(board + "/tagspin.txt", numberedTrailText(12));
    writeFile(board + "/tagspin.lin", "5\r\n");
    writeFile(board + "/tagspin.say", "old\r\n");
    std::string said;
    for (int run = 0; run < 2; ++run) {
      const testing::RunResult result = runTagspin(board);
      said += std::to_string(result.status) + " " + held(board + "/tagspin.say") +
              held(board + "/tagspin.lin") + result.errors + "|";
    }
    for (const std::string& entry : entriesOf(board)) said += entry + " ";
    const std::string upper = held(board + "/TAGSPIN.LIN");
    said += upper == held(board + "/tagspin.lin") ? "same" : upper == "none" ? "absent" : upper;
    return said;
  });
  SKIP_WHERE_NOT_MOUNTED();
  EXPECT_EQ(transcript,
            "0 LINE 0000005\r\n6\r\n|0 LINE 0000006\r\n7\r\n|"
            "tagspin.lin tagspin.say tagspin.txt " +
                std::string(folds ? "same" : "absent"));
}

INSTANTIATE_TEST_SUITE_P(Fuse, FileSystems, ::testing::ValuesIn(kFileSystems),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tagspin
