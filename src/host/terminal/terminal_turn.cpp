#include "host/terminal/terminal_turn.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/system/deadline.h"
#include "host/system/posix_locks.h"

namespace tagspin::host {

namespace {

// How long a run waits for its turn on a terminal that another run holds.
constexpr int kTerminalTurnMs = 5000;

// The terminal device itself, opened for the lock that makes runs take turns: /dev/tty is one
// file for every terminal, so a lock on it would make runs on different terminals wait for
// each other. None when the device cannot be found.
Fd openTerminalDevice(int ttyFd) {
  unsigned int number = 0;
  if (ioctl(ttyFd, TIOCGDEV, &number) != 0) return Fd();
  const dev_t device = number;
  auto openIfDevice = [device](const char* path) {
    // Open for writing: the turn is a write lock, which only those who may write the terminal
    // can hold.
    Fd fd(::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat s;
    if (fd.isOpen() && fstat(fd.get(), &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == device) {
      return fd;
    }
    return Fd();
  };
  // The standard streams name it where the caller's shell reached it.
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat s;
    char name[256];
    if (fstat(stream, &s) != 0 || !S_ISCHR(s.st_mode) || s.st_rdev != device) continue;
    if (ttyname_r(stream, name, sizeof name) != 0) continue;
    Fd fd = openIfDevice(name);
    if (fd.isOpen()) return fd;
  }
  // Every pseudo-terminal slave has major number 136 and its index as minor number.
  if (major(device) == 136) {
    const std::string path = "/dev/pts/" + std::to_string(minor(device));
    return openIfDevice(path.c_str());
  }
  return Fd();
}

}  // namespace

Turn takeTurn(int ttyFd, Fd& lock) {
  lock = openTerminalDevice(ttyFd);
  if (!lock.isOpen()) return Turn::kUnserialized;
  const Errno e = takeWriteLock(lock.get(), Deadline::after(kTerminalTurnMs));
  if (e == 0) return Turn::kTaken;
  lock.reset();
  return e == EAGAIN ? Turn::kNotComing : Turn::kUnserialized;
}

}  // namespace tagspin::host
