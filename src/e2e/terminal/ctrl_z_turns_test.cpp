// Ctrl-Z at an emulated terminal while the run holds both its turns, the terminal's and the
// working directory's: the terminal's stop handling lets both go through the stop hook the
// directory's turn fills in, and takes both again on continuing.
#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/files/posix_file_system.h"
#include "host/system/descriptor.h"
#include "host/system/posix_locks.h"
#include "host/terminal/terminal.h"
#include "test_support/files.h"
#include "test_support/session_at_terminal.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::Launch;
using testing::Rendezvous;
using testing::TempDir;
using testing::TerminalHarness;

class StopTest : public ::testing::Test {
 protected:
  TempDir dir;
  TerminalHarness terminal;
  Rendezvous reached;
  Rendezvous release;
};

// Whether another process holds a write lock on path now (a turn: the working directory's,
// or the terminal's on its device); asks without taking it.
bool lockHeld(const std::string& path) {
  host::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  return file.isOpen() && host::writeLockHeldElsewhere(file.get());
}

bool turnIsHeld() { return lockHeld(".tagspin.turn"); }

// Ctrl-Z while the run holds the terminal, its turn on the terminal and the working directory's
// turn: stopped, it keeps no other run waiting; continued, it has both turns again.
TEST_F(StopTest, CtrlZGivesBothTurnsBackAndContinuingTakesThemAgain) {
  terminal.type("k");
  const std::string device = terminal.deviceName();
  terminal.start(dir.path(), {}, Launch::foregroundJob([this] {
                   auto session = host::TerminalSession::open();
                   host::PosixFileSystem files;
                   std::unique_ptr<host::DirectoryTurn> turn;
                   if (files.takeDirectoryTurn({.mostMilliseconds = 5000}, &turn) != 0) return 3;
                   reached.send();
                   release.receive();
                   turn.reset();
                   session->finish();
                   return 0;
                 }));
  ASSERT_TRUE(terminal.pumpUntil([&] { return reached.ready(); }, 30000)) << terminal.output();
  EXPECT_TRUE(turnIsHeld()) << "the run does not hold the directory's turn";
  EXPECT_TRUE(lockHeld(device)) << "the run does not hold the terminal's turn";
  terminal.signal(SIGTSTP);
  ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
  EXPECT_FALSE(turnIsHeld()) << "a stopped run kept the directory's turn";
  EXPECT_FALSE(lockHeld(device)) << "a stopped run kept the terminal's turn";
  terminal.signal(SIGCONT);
  // The terminal's turn comes back first, then the terminal, then the directory's turn.
  EXPECT_TRUE(terminal.pumpUntil([&] { return turnIsHeld(); }, 30000))
      << "the continued run did not take the directory's turn again";
  EXPECT_TRUE(lockHeld(device)) << "the continued run did not take the terminal's turn again";
  release.send();
  ASSERT_EQ(terminal.wait(30000), 0) << terminal.output();
  EXPECT_FALSE(turnIsHeld());
  EXPECT_FALSE(lockHeld(device));
}

}  // namespace
}  // namespace tagspin
