// The working directory's turn as the host takes it: who may hold it, what a turn file planted
// by another looks like to it, and how a stop (Ctrl-Z) gives it back and takes it again.
#include "host/directory_turn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <csignal>
#include <memory>
#include <set>
#include <string>

#include "host/posix_file_system.h"
#include "test_support/files.h"

namespace tagspin::host {
namespace {

using testing::entriesOf;
using testing::TempDir;
using testing::writeFile;

// Whether another process could take the working directory's turn now (it gives it back at
// once).
bool freeForAnother() {
  const pid_t child = ::fork();
  if (child == 0) {
    PosixFileSystem other;
    std::unique_ptr<DirectoryLock> lock;
    const bool had = other.lockWorkingDirectory({100}, &lock) == 0;
    lock.reset();
    ::_exit(had ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
      PosixFileSystem fs;
      std::unique_ptr<DirectoryLock> turn;
      const char held = fs.lockWorkingDirectory({}, &turn) == 0 ? 'y' : 'n';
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
  PosixFileSystem fs;
  std::unique_ptr<DirectoryLock> mine;
  ASSERT_EQ(fs.lockWorkingDirectory({1000}, &mine), 0);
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

// The turn file's write bits are those of the people who may write the directory; it is gone
// again once the turn is given up.
struct ModeCase {
  const char* name;
  mode_t directory;
  mode_t turnFile;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class TurnFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TurnFileMode, GrantsWritingToThoseWhoMayWriteTheDirectory) {
  TempDir dir;
  const mode_t umaskWas = ::umask(022);
  ASSERT_EQ(::chmod(".", GetParam().directory), 0);
  {
    PosixFileSystem fs;
    std::unique_ptr<DirectoryLock> turn;
    ASSERT_EQ(fs.lockWorkingDirectory({}, &turn), 0);
    struct stat st;
    ASSERT_EQ(::lstat(kTurnFileName, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, GetParam().turnFile);
  }
  ::umask(umaskWas);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{});
  ASSERT_EQ(::chmod(".", 0700), 0);
}

INSTANTIATE_TEST_SUITE_P(Directories, TurnFileMode,
                         ::testing::Values(ModeCase{"OwnerOnly", 0755, 0644},
                                           ModeCase{"Group", 02775, 0664},
                                           ModeCase{"GroupSticky", 03775, 0664},
                                           ModeCase{"Everyone", 01777, 0666}),
                         [](const auto& test) { return std::string(test.param.name); });

// A turn file that is no fit one, planted by someone who may write the directory, is taken away
// and the turn taken on a fresh one; the planted link's target stays as it was.
struct PlantedCase {
  const char* name;
  void (*plant)();
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class PlantedTurnFile : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedTurnFile, IsTakenAwayAndTheTurnTakenOnAFreshOne) {
  TempDir dir;
  writeFile("TARGET", "kept\r\n");
  GetParam().plant();
  {
    PosixFileSystem fs;
    std::unique_ptr<DirectoryLock> turn;
    ASSERT_EQ(fs.lockWorkingDirectory({}, &turn), 0);
    struct stat st;
    ASSERT_EQ(::lstat(kTurnFileName, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644);
    EXPECT_FALSE(freeForAnother());
  }
  EXPECT_EQ(testing::readFile("TARGET"), "kept\r\n");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"TARGET"});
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
        PlantedCase{"EmptyDirectory", [] { ASSERT_EQ(::mkdir(kTurnFileName, 0755), 0); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin::host
