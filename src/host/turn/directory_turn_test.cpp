// The working directory's turn as the host takes it: who may hold it, what a turn file planted
// by another looks like to it, and how a stop (Ctrl-Z) gives it back and takes it again.
#include "host/turn/directory_turn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/turn/stale_files.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/private_mounts.h"

namespace tagspin::host {
namespace {

// Takes the working directory's turn as this process's user, as the run's host does.
Errno takeTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn) {
  return takeDirectoryTurn(patience, turn, {::geteuid(), ::getegid()});
}

using testing::entriesOf;
using testing::TempDir;
using testing::writeFile;

// Whether another process could take the working directory's turn now (it gives it back at
// once).
bool freeForAnother() {
  return testing::runInChild([] {
           std::unique_ptr<DirectoryTurn> lock;
           return takeTurn({100}, &lock) == 0 ? 0 : 1;
         }) == 0;
}

// What the terminal's stop handler does around the stop; the result of the retake goes into
// the pipe, a byte 'y' or 'n'. It stops with SIGSTOP, as a stop of the default action for
// SIGTSTP is dropped where the test's process group has no shell over it.
int retakeAnswer = -1;
extern "C" void stopAsTheTerminalDoes(int) {
  giveTurnBackForStop();
  std::raise(SIGSTOP);  // stops here until SIGCONT
  const char answer = retakeTurnAfterStop() ? 'y' : 'n';
  (void)!::write(retakeAnswer, &answer, 1);
}

// A run that holds the turn, stops with Ctrl-Z, and goes on when told: the fixture's child.
class StoppedHolder : public ::testing::Test {
 protected:
  void SetUp() override {
    int ready[2], answers[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(answers), 0);
    ASSERT_EQ(::pipe(release), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(answers[0]);
      ::close(release[1]);
      retakeAnswer = answers[1];
      std::signal(SIGTSTP, stopAsTheTerminalDoes);
      std::unique_ptr<DirectoryTurn> turn;
      const char held = takeTurn({}, &turn) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &held, 1);
      char ignored;
      while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      turn.reset();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(answers[1]);
    ::close(release[0]);
    answers_ = answers[0];
    release_ = release[1];
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');
  }
  void TearDown() override {
    if (release_ >= 0) ::close(release_);
    if (child_ > 0) {
      ::kill(child_, SIGCONT);
      ::waitpid(child_, nullptr, 0);
    }
    if (answers_ >= 0) ::close(answers_);
  }
  // Ctrl-Z: returns once the child stands stopped.
  bool stop() {
    ::kill(child_, SIGTSTP);
    int status = 0;
    return ::waitpid(child_, &status, WUNTRACED) == child_ && WIFSTOPPED(status);
  }
  // fg: the child's answer to taking its turn again.
  char goOn() {
    ::kill(child_, SIGCONT);
    char answer = 0;
    while (::read(answers_, &answer, 1) < 0 && errno == EINTR) {
    }
    return answer;
  }
  // Makes the child let go of its turn and end.
  void end() {
    ::close(release_);
    release_ = -1;
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  TempDir dir;
  pid_t child_ = -1;
  int answers_ = -1;
  int release_ = -1;
};

TEST_F(StoppedHolder, GivesTheTurnBackWhileStoppedAndTakesItAgainOnGoingOn) {
  EXPECT_FALSE(freeForAnother());
  ASSERT_TRUE(stop());
  EXPECT_TRUE(freeForAnother());
  EXPECT_EQ(goOn(), 'y');
  EXPECT_FALSE(freeForAnother());
  end();
  EXPECT_TRUE(freeForAnother());
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{});
}

// While it stood stopped another took the turn and keeps it: the stopped run goes on without
// it, and as it ends it leaves the other's turn (and its file) alone.
TEST_F(StoppedHolder, WhoseTurnWasTakenMeanwhileGoesOnWithoutIt) {
  ASSERT_TRUE(stop());
  std::unique_ptr<DirectoryTurn> mine;
  ASSERT_EQ(takeTurn({1000}, &mine), 0);
  EXPECT_EQ(goOn(), 'n');  // after its five seconds of waiting
  end();
  EXPECT_FALSE(freeForAnother());
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{kTurnFileName});
  mine.reset();
  EXPECT_TRUE(freeForAnother());
}

// Without a turn held, the two do nothing.
TEST(StopWithoutATurn, GivesNothingBackAndTakesNothing) {
  TempDir dir;
  giveTurnBackForStop();
  EXPECT_TRUE(retakeTurnAfterStop());
  EXPECT_TRUE(freeForAnother());
}

// The turn file may be read and written by exactly the people who may write the directory; it
// is gone again once the turn is given up.
struct ModeCase {
  const char* name;
  mode_t directory;
  mode_t turnFile;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TurnFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TurnFileMode, GrantsReadingAndWritingToThoseWhoMayWriteTheDirectory) {
  TempDir dir;
  const mode_t umaskWas = ::umask(022);
  ASSERT_EQ(::chmod(".", GetParam().directory), 0);
  {
    std::unique_ptr<DirectoryTurn> turn;
    ASSERT_EQ(takeTurn({}, &turn), 0);
    struct stat st;
    ASSERT_EQ(::lstat(kTurnFileName, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, GetParam().turnFile);
  }
  ::umask(umaskWas);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{});
  ASSERT_EQ(::chmod(".", 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(Directories, TurnFileMode,
                         ::testing::Values(ModeCase{"OwnerOnly", 0755, 0600},
                                           ModeCase{"Group", 02775, 0660},
                                           ModeCase{"GroupSticky", 03775, 0660},
                                           ModeCase{"Everyone", 01777, 0666}),
                         [](const auto& test) { return std::string(test.param.name); });

// A turn file that is no fit one, planted by someone who may write the directory, is set aside
// and the turn taken on a fresh one: taken away, or, a directory with entries in it, renamed to
// a hidden name of this process's temporary files' form. The planted link's target stays as it
// was.
struct PlantedCase {
  const char* name;
  void (*plant)();
  bool renamed = false;
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedTurnFile : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedTurnFile, IsTakenAwayAndTheTurnTakenOnAFreshOne) {
  TempDir dir;
  writeFile("TARGET", "kept\r\n");
  GetParam().plant();
  {
    std::unique_ptr<DirectoryTurn> turn;
    ASSERT_EQ(takeTurn({}, &turn), 0);
    struct stat st;
    ASSERT_EQ(::lstat(kTurnFileName, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600);
    EXPECT_FALSE(freeForAnother());
  }
  EXPECT_EQ(testing::readFile("TARGET"), "kept\r\n");
  std::set<std::string> left = entriesOf(dir.path());
  EXPECT_EQ(left.erase("TARGET"), 1u);
  if (!GetParam().renamed) {
    EXPECT_EQ(left, std::set<std::string>{});
    return;
  }
  ASSERT_EQ(left.size(), 1u);
  const std::string aside = *left.begin();
  EXPECT_EQ(temporaryNameProcess(aside), ::getpid()) << aside;
  EXPECT_EQ(entriesOf(aside), std::set<std::string>{"INSIDE"});
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedTurnFile,
    ::testing::Values(
        PlantedCase{"LinkToAFile", [] { ASSERT_EQ(::symlink("TARGET", kTurnFileName), 0); }},
        PlantedCase{"DanglingLink", [] { ASSERT_EQ(::symlink("NOWHERE", kTurnFileName), 0); }},
        PlantedCase{"Fifo", [] { ASSERT_EQ(::mkfifo(kTurnFileName, 0644), 0); }},
        PlantedCase{"SecondNameOfAFile", [] { ASSERT_EQ(::link("TARGET", kTurnFileName), 0); }},
        PlantedCase{"OpenToEveryone",
                    [] {
                      writeFile(kTurnFileName, "");
                      ASSERT_EQ(::chmod(kTurnFileName, 0666), 0);
                    }},
        PlantedCase{"ReadableByAll",
                    [] {
                      writeFile(kTurnFileName, "");
                      ASSERT_EQ(::chmod(kTurnFileName, 0644), 0);
                    }},
        PlantedCase{"WritableByNone",
                    [] {
                      writeFile(kTurnFileName, "");
                      ASSERT_EQ(::chmod(kTurnFileName, 0444), 0);
                    }},
        PlantedCase{"EmptyDirectory", [] { ASSERT_EQ(::mkdir(kTurnFileName, 0755), 0); }},
        PlantedCase{"DirectoryWithEntries",
                    [] {
                      ASSERT_EQ(::mkdir(kTurnFileName, 0755), 0);
                      writeFile(std::string(kTurnFileName) + "/INSIDE", "");
                    },
                    true}),
    [](const auto& test) { return std::string(test.param.name); });

// Root's turn file is the directory's owner's, in the directory's group, so that the owner's own
// runs (and the group's, where it may write) open the same one root's cron takes.
class RootsTurnFile : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RootsTurnFile, BelongsToTheDirectorysOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "a turn file of root's needs root";
  constexpr uid_t kOwner = 1234;
  constexpr gid_t kGroup = 1236;
  TempDir dir;
  ASSERT_EQ(::chown(".", kOwner, kGroup), 0);
  ASSERT_EQ(::chmod(".", GetParam().directory), 0);
  std::unique_ptr<DirectoryTurn> turn;
  ASSERT_EQ(takeTurn({}, &turn), 0);
  struct stat st;
  ASSERT_EQ(::lstat(kTurnFileName, &st), 0);
  EXPECT_EQ(st.st_uid, kOwner);
  EXPECT_EQ(st.st_gid, kGroup);
  EXPECT_EQ(st.st_mode & 07777, GetParam().turnFile);
  // The owner may open it for writing, as a run of theirs does.
  EXPECT_EQ(testing::runInChild([] {
              if (::setgroups(0, nullptr) != 0 || ::setresgid(kOwner, kOwner, kOwner) != 0 ||
                  ::setresuid(kOwner, kOwner, kOwner) != 0) {
                return 120;
              }
              Fd fd(::open(kTurnFileName, O_RDWR | O_CLOEXEC));
              return fd.isOpen() ? 0 : 1;
            }),
            0);
  turn.reset();
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{});
  ASSERT_EQ(::chown(".", 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Directories, RootsTurnFile,
                         ::testing::Values(ModeCase{"OwnersOwn", 0755, 0600},
                                           ModeCase{"Group", 02775, 0660},
                                           ModeCase{"GroupWithoutSetgid", 0775, 0660}),
                         [](const auto& test) { return std::string(test.param.name); });

// A child that holds the turn and passes it on every few milliseconds, as a moving queue of
// runs does: each time a fresh turn file, locked before it takes the name, takes the place of
// the one held, which then has no name. No one else gets the turn while it does.
class TurnPasser {
 public:
  TurnPasser()
      : child_(
            [] {
              const int fd = lockedFile(kTurnFileName);
              return fd >= 0;  // kept open in the child until it passes the turn on
            },
            [](const std::function<bool()>& letGo) {
              while (!letGo()) {
                sleepMs(20);
                if (lockedFile(".next") < 0 || ::rename(".next", kTurnFileName) != 0) return;
              }
            }) {}
  bool held() const { return child_.held(); }

 private:
  // A file made anew under name and locked as a run locks the turn file; its descriptor.
  static int lockedFile(const char* name) {
    const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? fd : -1;
  }

  testing::HoldingChild child_;
};

// The wait gives up once one holder has kept the turn for the holder's patience; while the turn
// passes from one holder to the next it waits on, up to its patience in all, and then tells
// that apart.
TEST(TurnPatience, IsPerHolderUpToTheWholeWait) {
  TempDir dir;
  std::unique_ptr<DirectoryTurn> turn;
  {
    std::unique_ptr<DirectoryTurn> kept;
    ASSERT_EQ(takeTurn({}, &kept), 0);
    EXPECT_EQ(testing::runInChild([&turn] {
                return takeTurn({.holderMilliseconds = 300, .mostMilliseconds = 60 * 1000}, &turn);
              }),
              EAGAIN);
  }
  TurnPasser passer;
  ASSERT_TRUE(passer.held());
  EXPECT_EQ(takeTurn({.holderMilliseconds = 1000, .mostMilliseconds = 2500}, &turn), ETIMEDOUT);
  EXPECT_EQ(turn, nullptr);
}

// On a file system that gives every file one mode (FAT through fusefat, mounted with umask 022:
// every file 0755), no turn file can be kept from readers; the one a run makes there is the turn
// all the same, so runs at once still take turns, one after the other.
TEST(TurnWithoutModes, IsStillTakenInTurn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a FUSE file system needs root";
  constexpr int kRuns = 10;
  TempDir dir;
  const std::string answer = testing::textFromChild([]() -> std::string {
    if (const std::string refused = testing::enterPrivateMounts(); !refused.empty()) {
      return "skip: " + refused;
    }
    const char* kPath = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
    if (::mkdir("MNT", 0755) != 0 ||
        std::system((std::string(kPath) + "mkfs.vfat -C FAT.IMG 4096 >/dev/null 2>&1").c_str()) !=
            0 ||
        std::system((std::string(kPath) + "fusefat -o rw+,umask=022 FAT.IMG MNT >/dev/null 2>&1")
                        .c_str()) != 0) {
      return "skip: no FAT image mounted through fusefat (mkfs.vfat, fusefat, /dev/fuse)";
    }
    struct statfs fs;
    if (::statfs("MNT", &fs) != 0 || fs.f_type != 0x65735546 /* FUSE */ || ::chdir("MNT") != 0) {
      return "skip: fusefat mounted nothing";
    }
    std::string result;
    {
      std::unique_ptr<DirectoryTurn> turn;
      struct stat st;
      if (takeTurn({}, &turn) != 0 || ::lstat(kTurnFileName, &st) != 0) {
        result = "no turn alone";
      } else if ((st.st_mode & 077) == 0) {
        result = "skip: fusefat kept the mode asked for";
      }
    }
    if (result.empty()) {
      std::vector<pid_t> runs;
      for (int i = 0; i < kRuns; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
          std::unique_ptr<DirectoryTurn> turn;
          const Errno e =
              takeTurn({.holderMilliseconds = 5000, .mostMilliseconds = 60 * 1000}, &turn);
          if (e != 0) ::_exit(e);
          // Under the turn: a count no other run touches meanwhile.
          const int count = std::atoi(testing::contentOf("COUNT").value_or("0").c_str());
          sleepMs(20);
          writeFile("COUNT", std::to_string(count + 1));
          ::_exit(0);
        }
        runs.push_back(child);
      }
      for (pid_t run : runs) result += std::to_string(testing::waitForExit(run)) + " ";
      result += "count " + testing::contentOf("COUNT").value_or("none");
    }
    (void)::chdir("..");
    (void)::umount2("MNT", MNT_DETACH);
    return result;
  });
  if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
  EXPECT_EQ(answer, "0 0 0 0 0 0 0 0 0 0 count 10");
}

}  // namespace
}  // namespace tagspin::host
