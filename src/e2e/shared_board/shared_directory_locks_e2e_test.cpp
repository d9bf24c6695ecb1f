// A directory a whole board shares, group-writable (2775) and sticky (3775), and what a hostile
// member or a mere reader can do there with locks, planted turn files, FIFOs and leftovers:
// the real program, run as a member of the board's group, with the attacks made by other real
// users.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "host/system/deadline.h"
#include "host/turn/stale_files.h"
#include "test_support/child_process.h"
#include "test_support/file_times.h"
#include "test_support/files.h"
#include "test_support/gated_runs.h"

namespace tagspin {
namespace {

using testing::ageEntry;
using testing::becomeUser;
using testing::contentOf;
using testing::entriesOf;
using testing::exists;
using testing::kNobody;
using testing::logRecord;
using testing::readFile;
using testing::runInChild;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::waitForExit;
using testing::writeFile;

// The run's user, whose own group is the board's; another member of that group; and a user who
// may only read.
constexpr int kMember = 1234;
constexpr int kBoard = 1234;
constexpr int kOtherMember = 1235;
constexpr int kReader = kNobody;

constexpr const char* kTurnFile = ".tagspin.turn";
constexpr const char* kUnfitTurnFile =
    "tagspin: the working directory's .tagspin.turn is no turn file this run can use, and it may "
    "not remove it; this run goes on without its turn\n";

// Runs body in a child process as the user and group, with no other groups; its exit status.
int asUser(int user, int group, const std::function<int()>& body) {
  return runInChild([&] {
    if (!becomeUser(user, group)) return 120;
    ::umask(022);
    return body();
  });
}

// Makes path an empty file of this process's user with exactly that mode; 0 when it did.
int makeEmptyFile(const std::string& path, mode_t mode) {
  writeFile(path, "");
  return ::chmod(path.c_str(), mode);
}

// Another user's process, as the shell would start it (setpriv, then the command), in the
// directory, in a process group of its own; killed when the object goes, with what it started
// (flock's command).
class Intruder {
 public:
  Intruder(const std::string& directory, int user, std::vector<std::string> command) {
    std::vector<std::string> argv = {"setpriv", "--reuid=" + std::to_string(user),
                                     "--regid=" + std::to_string(user), "--clear-groups"};
    argv.insert(argv.end(), command.begin(), command.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setpgid(0, 0) != 0 || ::chdir(directory.c_str()) != 0) ::_exit(121);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp("setpriv", args.data());
      ::_exit(127);
    }
    if (pid_ > 0) (void)::setpgid(pid_, pid_);  // whichever of the two comes first
  }
  ~Intruder() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      waitForExit(pid_);
    }
  }
  Intruder(const Intruder&) = delete;
  Intruder& operator=(const Intruder&) = delete;

 private:
  pid_t pid_ = -1;
};

// Whether a flock lock is held on path by another process, asked until it is or a generous
// while has passed (the intruder takes it in its own time).
bool flockHeldOn(const std::string& path) {
  const host::Deadline until = host::Deadline::after(20 * 1000);
  while (!until.passed()) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      ::close(fd);
      if (held) return true;
    }
    host::sleepMs(10);
  }
  return false;
}

// A process of the user that holds a write lock of its own open file description on path,
// opened for reading and writing, until the object goes; held() tells whether it got it.
class WriteLockAsUser {
 public:
  WriteLockAsUser(const std::string& path, int user, int group)
      : child_([&] {
          if (!becomeUser(user, group)) return false;
          const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW);
          struct flock lock = {};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
        }) {}
  bool held() const { return child_.held(); }

 private:
  testing::HoldingChild child_;
};

// A process of the user that holds the working directory's turn in directory as a run does,
// until the object goes; held() tells whether it got it.
class TurnAsUser {
 public:
  TurnAsUser(const std::string& directory, int user, int group)
      : child_([&] {
          if (!becomeUser(user, group) || ::chdir(directory.c_str()) != 0) return false;
          ::umask(022);
          host::PosixFileSystem fs;
          return fs.takeDirectoryTurn({}, &turn_) == 0;
        }) {}
  bool held() const { return child_.held(); }

 private:
  std::unique_ptr<host::DirectoryTurn> turn_;  // the child's own, while it holds the turn
  testing::HoldingChild child_;
};

// A process of the user that tries, as fast as it can until it is told to stop, to open path
// for reading and take a read lock on it; what came of the tries.
class ReaderAtTheTurnFile {
 public:
  struct Tries {
    long opened = -1;   // opens that succeeded (each then tried for a read lock)
    long locked = -1;   // read locks taken
    long refused = -1;  // opens refused with EACCES
  };
  ReaderAtTheTurnFile(const std::string& path, int user) {
    int stop[2], answer[2];
    if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(stop[1]);
      ::close(answer[0]);
      Tries tries{0, 0, 0};
      if (becomeUser(user)) {
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char ignored;
        while (::read(stop[0], &ignored, 1) < 0 && errno == EAGAIN) {
          const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
          if (fd < 0) {
            tries.refused += errno == EACCES;
            continue;
          }
          ++tries.opened;
          struct flock lock = {};
          lock.l_type = F_RDLCK;
          lock.l_whence = SEEK_SET;
          tries.locked += ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
          ::close(fd);
        }
      }
      (void)!::write(answer[1], &tries, sizeof tries);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(answer[1]);
    stop_ = stop[1];
    answer_ = answer[0];
  }
  ~ReaderAtTheTurnFile() { (void)stop(); }
  ReaderAtTheTurnFile(const ReaderAtTheTurnFile&) = delete;
  ReaderAtTheTurnFile& operator=(const ReaderAtTheTurnFile&) = delete;

  // Tells it to stop and gives what came of its tries.
  Tries stop() {
    Tries tries;
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (answer_ >= 0) {
      if (::read(answer_, &tries, sizeof tries) != sizeof tries) tries = {};
      ::close(answer_);
      answer_ = -1;
    }
    if (child_ > 0) waitForExit(child_);
    child_ = -1;
    return tries;
  }

 private:
  pid_t child_ = -1;
  int stop_ = -1;
  int answer_ = -1;
};

struct Sharing {
  const char* name;
  mode_t mode;
  bool sticky() const { return (mode & S_ISVTX) != 0; }
};

void PrintTo(const Sharing& c, std::ostream* os) { *os << c.name; }

class SharedBoardLocks : public ::testing::TestWithParam<Sharing> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming the board's members and a reader needs root";
    if (!testing::userCanRunTagspin(kMember)) {
      GTEST_SKIP() << "the program lies out of reach of user " << kMember;
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    board = dir.path() + "/BOARD";
    ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
    ASSERT_EQ(::chown(board.c_str(), 0, kBoard), 0);
    ASSERT_EQ(::chmod(board.c_str(), GetParam().mode), 0);
    ASSERT_EQ(asUser(kMember, kBoard,
                     [&] {
                       writeFile(board + "/TAGSPIN.TXT", "one\r\ntwo\r\n");
                       writeFile(board + "/TAGSPIN.LIN", "2\r\n");
                       return 0;
                     }),
              0);
  }
  RunResult run() { return runTagspin(board, {}, {.user = kMember}); }
  // The run went as it would with nobody else about: line 2 taken, nothing logged.
  void expectRotated(const RunResult& result) {
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(readFile(board + "/TAGSPIN.SAY"), "two\r\n");
    EXPECT_EQ(readFile(board + "/TAGSPIN.LIN"), "1\r\n");
    EXPECT_FALSE(exists(board + "/ERROR.LOG")) << contentOf(board + "/ERROR.LOG").value_or("");
  }

  // Lets runs loose on the board at the same instant, run i as the user userOf(i) in the
  // board's group, on a trail text file of 100 numbered lines from the start; the line each
  // showed. A run that wrote anything on standard error fails the test.
  std::set<std::string> linesOfRunsAtOnce(int runCount, const std::function<int(int)>& userOf) {
    std::string text;
    for (int n = 1; n <= 100; ++n) text += testing::numberedLine(n) + "\r\n";
    EXPECT_EQ(asUser(kMember, kBoard,
                     [&] {
                       writeFile(board + "/TAGSPIN.TXT", text);
                       return std::remove((board + "/TAGSPIN.LIN").c_str());
                     }),
              0);
    testing::Gate gate;
    std::vector<pid_t> runs;
    for (int i = 0; i < runCount; ++i) {
      const std::string user = std::to_string(userOf(i));
      const std::string output = dir.path() + "/OUT" + std::to_string(i);
      const pid_t child = testing::startAtGate(
          gate, {.directory = board,
                 .output = output,
                 .launcher = {"setpriv", "--reuid=" + user, "--regid=" + std::to_string(kBoard),
                              "--clear-groups"}});
      EXPECT_GT(child, 0);
      if (child > 0) runs.push_back(child);
    }
    gate.open();
    std::set<std::string> lines;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(waitForExit(runs[i]), 0);
      const std::string output = readFile(dir.path() + "/OUT" + std::to_string(i));
      EXPECT_EQ(output.find("tagspin:"), std::string::npos) << output;
      const std::size_t end = output.rfind("\r\n");
      const std::size_t start = end == std::string::npos ? end : output.rfind("\r\n", end - 1);
      if (start != std::string::npos) lines.insert(output.substr(start + 2, end - start - 2));
    }
    return lines;
  }
  // The runs of linesOfRunsAtOnce went as one after another would: each showed a line of its
  // own from line 1 on, the position is the one after them, nothing logged, no turn file left.
  void expectALineEach(const std::set<std::string>& lines, int runCount) {
    std::set<std::string> expected;
    for (int n = 1; n <= runCount; ++n) expected.insert(testing::numberedLine(n));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(readFile(board + "/TAGSPIN.LIN"), std::to_string(runCount + 1) + "\r\n");
    EXPECT_FALSE(exists(board + "/ERROR.LOG"));
    EXPECT_FALSE(exists(board + "/" + kTurnFile));
  }

  TempDir dir;
  std::string board;
};

// A reader's shared flock on the position file, which anyone who may read it can take.
TEST_P(SharedBoardLocks, AReadersFlockOnThePositionFileStopsNothing) {
  Intruder reader(board, kReader, {"flock", "-s", "TAGSPIN.LIN", "sleep", "600"});
  ASSERT_TRUE(flockHeldOn(board + "/TAGSPIN.LIN"));
  const RunResult result = run();
  expectRotated(result);
  EXPECT_EQ(result.errors, "");
}

// A reader's shared flock on the log keeps no failure out of it.
TEST_P(SharedBoardLocks, AReadersFlockOnTheLogKeepsNoFailureOut) {
  ASSERT_EQ(asUser(kMember, kBoard,
                   [&] {
                     writeFile(board + "/ERROR.LOG", "");
                     return std::remove((board + "/TAGSPIN.TXT").c_str()) == 0 ? 0 : 1;
                   }),
            0);
  Intruder reader(board, kReader, {"flock", "-s", "ERROR.LOG", "sleep", "600"});
  ASSERT_TRUE(flockHeldOn(board + "/ERROR.LOG"));
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(board + "/ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));
  EXPECT_EQ(result.errors.find("locked"), std::string::npos) << result.errors;
}

// A reader's exclusive flock on the directory itself no longer holds the turn.
TEST_P(SharedBoardLocks, AReadersFlockOnTheDirectoryHoldsNoRunUp) {
  Intruder reader(board, kReader, {"flock", "-x", ".", "sleep", "600"});
  ASSERT_TRUE(flockHeldOn(board));
  const RunResult result = run();
  expectRotated(result);
  EXPECT_EQ(result.errors, "");
}

// A reader cannot write a turn file into the directory, nor open one a run holds at all, not
// even for reading (a read lock of theirs would keep every run's write lock out).
TEST_P(SharedBoardLocks, AReaderCannotHoldTheTurn) {
  const std::string turnFile = board + "/" + kTurnFile;
  EXPECT_EQ(asUser(kReader, kReader,
                   [&] {
                     const int fd = ::open(turnFile.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
                     return fd < 0 && errno == EACCES ? 0 : 1;
                   }),
            0);
  {
    TurnAsUser holder(board, kMember, kBoard);
    ASSERT_TRUE(holder.held());
    ASSERT_TRUE(exists(turnFile));
    EXPECT_EQ(
        asUser(kReader, kReader,
               [&] {
                 const int reading = ::open(turnFile.c_str(), O_RDONLY | O_NONBLOCK);
                 const int readingErrno = errno;
                 const int writing = ::open(turnFile.c_str(), O_RDWR | O_NONBLOCK);
                 return reading < 0 && readingErrno == EACCES && writing < 0 && errno == EACCES ? 0
                                                                                                : 1;
               }),
        0);
  }
  const RunResult result = run();
  expectRotated(result);
  EXPECT_FALSE(exists(turnFile));
}

// A reader who tries to open the turn file and lock it for reading the moment it appears, over
// and over while runs are let loose on the board, never opens it, and no run goes without its
// turn: every run gets a line of its own.
TEST_P(SharedBoardLocks, AReaderAtTheTurnFileAsItAppearsHoldsNoRunUp) {
  constexpr int kRuns = 20;
  ReaderAtTheTurnFile reader(board + "/" + kTurnFile, kReader);
  const std::set<std::string> lines = linesOfRunsAtOnce(kRuns, [](int) { return kMember; });
  const ReaderAtTheTurnFile::Tries tries = reader.stop();
  std::printf("[ info ] the reader was refused %ld times\n", tries.refused);
  EXPECT_EQ(tries.opened, 0);
  EXPECT_EQ(tries.locked, 0);
  expectALineEach(lines, kRuns);
}

// What another member may plant as the turn file that no run can take its turn with: a file
// this member may not open for writing (one that grants reading to all, one that grants the
// group reading only), a directory with an entry in it. No process holds any of them. Where the
// directory lets the run, it sets the entry aside (a directory it cannot take away goes under a
// hidden name of the temporary files' form) and takes its turn at once, saying nothing; in a
// sticky directory it may not, and goes on without its turn, saying why.
TEST_P(SharedBoardLocks, AnUnusableTurnFileIsSetAsideOrNamedAsTheCause) {
  struct Plant {
    const char* name;
    std::function<int(const std::string& path)> make;
  };
  const auto file = [](mode_t mode) {
    return [mode](const std::string& path) { return makeEmptyFile(path, mode); };
  };
  const std::vector<Plant> plants = {
      {"ReadableByAll", file(0444)},
      {"ReadableByTheGroup", file(0440)},
      {"DirectoryWithAnEntry",
       [](const std::string& path) {
         if (::mkdir(path.c_str(), 0755) != 0) return 1;
         writeFile(path + "/INSIDE", "");
         return 0;
       }},
  };
  const std::string planted = board + "/" + kTurnFile;
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    const std::set<std::string> before = entriesOf(board);
    ASSERT_EQ(asUser(kOtherMember, kBoard, [&] { return plant.make(planted); }), 0);
    const RunResult result = run();
    expectRotated(result);
    std::set<std::string> added = entriesOf(board);
    for (const std::string& name : before) added.erase(name);
    added.erase("TAGSPIN.SAY");
    if (GetParam().sticky()) {
      EXPECT_EQ(result.errors, kUnfitTurnFile);
      EXPECT_EQ(added, std::set<std::string>{kTurnFile});
    } else {
      EXPECT_EQ(result.errors, "");
      // Only the directory with an entry is kept, under its aside name.
      const bool kept = std::string(plant.name) == "DirectoryWithAnEntry";
      ASSERT_EQ(added.size(), kept ? 1u : 0u);
      if (kept) {
        EXPECT_NE(host::temporaryNameProcess(*added.begin()), 0) << *added.begin();
        EXPECT_EQ(entriesOf(board + "/" + *added.begin()), std::set<std::string>{"INSIDE"});
      }
    }
    // The next case starts from the same board.
    std::filesystem::remove_all(planted);
    for (const std::string& name : added) std::filesystem::remove_all(board + "/" + name);
    ASSERT_EQ(asUser(kMember, kBoard,
                     [&] {
                       writeFile(board + "/TAGSPIN.LIN", "2\r\n");
                       return std::remove((board + "/TAGSPIN.SAY").c_str());
                     }),
              0);
  }
}

// A turn file this member may not open that a process holds (another who may write the
// directory and open it, such as a sysop outside the board's group) is a turn taken, not a
// planted file: the run waits for it as for any holder, and sets nothing aside.
TEST_P(SharedBoardLocks, AHeldTurnFileThisMemberMayNotOpenIsWaitedFor) {
  const std::string turnFile = board + "/" + kTurnFile;
  ASSERT_EQ(asUser(kOtherMember, kBoard, [&] { return makeEmptyFile(turnFile, 0600); }), 0);
  WriteLockAsUser holder(turnFile, kOtherMember, kBoard);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(asUser(kMember, kBoard,
                   [&] {
                     if (::chdir(board.c_str()) != 0) return 120;
                     host::PosixFileSystem fs;
                     std::unique_ptr<host::DirectoryTurn> turn;
                     return fs.takeDirectoryTurn({.holderMilliseconds = 1000}, &turn);
                   }),
            EAGAIN);
  EXPECT_TRUE(exists(turnFile));
}

// Another member plants a turn file anyone may write, and a reader holds a write lock on it:
// where the directory lets the run, the planted file goes and the run takes its turn on a
// fresh one; in a sticky directory it cannot, and goes on without its turn, saying so.
TEST_P(SharedBoardLocks, APlantedTurnFileAReaderLocksHoldsNoRunUp) {
  const std::string planted = board + "/" + kTurnFile;
  ASSERT_EQ(asUser(kOtherMember, kBoard, [&] { return makeEmptyFile(planted, 0666); }), 0);
  WriteLockAsUser reader(planted, kReader, kReader);
  ASSERT_TRUE(reader.held());
  const RunResult result = run();
  expectRotated(result);
  EXPECT_EQ(result.errors, GetParam().sticky() ? kUnfitTurnFile : "");
  EXPECT_EQ(exists(planted), GetParam().sticky());
}

// Another member plants the turn file as a link to a file of root's: it is never opened.
TEST_P(SharedBoardLocks, APlantedLinkAsTheTurnFileIsNeverFollowed) {
  const std::string victim = dir.path() + "/VICTIM";
  writeFile(victim, "root's own\r\n");
  const std::string planted = board + "/" + kTurnFile;
  ASSERT_EQ(
      asUser(kOtherMember, kBoard, [&] { return ::symlink(victim.c_str(), planted.c_str()); }), 0);
  const RunResult result = run();
  expectRotated(result);
  EXPECT_EQ(result.errors, GetParam().sticky() ? kUnfitTurnFile : "");
  EXPECT_EQ(readFile(victim), "root's own\r\n");
  struct stat st;
  EXPECT_EQ(::lstat(planted.c_str(), &st) == 0 && S_ISLNK(st.st_mode), GetParam().sticky());
}

// A FIFO as the trail text file whose writer sent one byte and stalled: the run waits for it
// against its one deadline, then fails with 68 and logs it; nothing else moves.
TEST_P(SharedBoardLocks, AFifoTrailTextFileWithAStalledWriterFailsWith68) {
  const std::string fifo = board + "/TAGSPIN.TXT";
  ASSERT_EQ(asUser(kMember, kBoard,
                   [&] {
                     std::remove(fifo.c_str());
                     return ::mkfifo(fifo.c_str(), 0644);
                   }),
            0);
  Intruder writer(board, kMember,
                  {"sh", "-c", "exec 3<>TAGSPIN.TXT; printf x >&3; exec sleep 600"});
  // The byte is in the FIFO once its writer has it open (a read end of the test's own, opened
  // without waiting, sees it there).
  bool sent = false;
  for (const host::Deadline patience = host::Deadline::after(20 * 1000);
       !sent && !patience.passed();) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    int queued = 0;
    sent = fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued == 1;
    if (fd >= 0) ::close(fd);
    if (!sent) host::sleepMs(10);
  }
  ASSERT_TRUE(sent);
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readFile(board + "/ERROR.LOG"), logRecord(68, "TAGSPIN.TXT"));
  EXPECT_EQ(readFile(board + "/TAGSPIN.LIN"), "2\r\n");
  EXPECT_FALSE(exists(board + "/TAGSPIN.SAY"));
  EXPECT_NE(result.errors.find("(error 68: "), std::string::npos) << result.errors;
}

// Leftover temporary files: only the run's user's own go, and only once their process is gone
// and they are more than ten minutes old; another member's, and one whose process lives (a
// run stopped for an hour), stay.
TEST_P(SharedBoardLocks, OnlyTheRunsOwnDeadLeftoversGo) {
  // Process ids that surely are gone: children that have ended and been waited for.
  const pid_t gone[2] = {testing::goneProcessId(), testing::goneProcessId()};
  // A run stopped for an hour: a process that lives, stopped.
  const pid_t stopped = ::fork();
  if (stopped == 0) {
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  const auto name = [](pid_t pid, const char* hex) {
    return ".tagspin-" + std::to_string(pid) + "-" + hex;
  };
  const std::string othersOld = name(gone[0], "1f2e3d0"), ownOld = name(gone[1], "5a6b7c0"),
                    ownYoung = name(gone[1], "5a6b7c1"), ownStopped = name(stopped, "99aa0"),
                    notOurs = ".tagspin-x" + std::to_string(gone[1]) + "-1";
  ASSERT_EQ(asUser(kOtherMember, kBoard,
                   [&] {
                     writeFile(board + "/" + othersOld, "7\r\n");
                     return 0;
                   }),
            0);
  ASSERT_EQ(asUser(kMember, kBoard,
                   [&] {
                     for (const std::string& n : {ownOld, ownYoung, ownStopped, notOurs}) {
                       writeFile(board + "/" + n, "8\r\n");
                     }
                     return 0;
                   }),
            0);
  for (const std::string& n : {othersOld, ownOld, ownStopped, notOurs}) {
    ASSERT_TRUE(ageEntry(board + "/" + n, 3600)) << n;
  }
  ASSERT_TRUE(ageEntry(board + "/" + ownYoung, 9 * 60)) << ownYoung;
  const RunResult result = run();
  ::kill(stopped, SIGKILL);
  waitForExit(stopped);
  expectRotated(result);
  EXPECT_EQ(entriesOf(board), (std::set<std::string>{othersOld, ownYoung, ownStopped, notOurs,
                                                     "TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}));
}

// Two members' runs let loose on the board at the same instant take turns through one turn
// file, whoever of them made it: every run gets a line of its own, none goes without its turn.
// (In a sticky directory a member may not replace the other's position file at all.)
TEST_P(SharedBoardLocks, TwoMembersRunsAtOnceEachGetALineOfTheirOwn) {
  if (GetParam().sticky())
    GTEST_SKIP() << "a sticky directory keeps members off each other's files";
  constexpr int kRuns = 40;
  const std::set<std::string> lines =
      linesOfRunsAtOnce(kRuns, [](int i) { return i % 2 == 0 ? kMember : kOtherMember; });
  expectALineEach(lines, kRuns);
}

INSTANTIATE_TEST_SUITE_P(Directories, SharedBoardLocks,
                         ::testing::Values(Sharing{"GroupWritable", 02775},
                                           Sharing{"Sticky", 03775}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
