#include "host/terminal_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/deadline.h"

namespace tagspin::host {

namespace {

// How long a run waits for its turn on a terminal that another run holds.
constexpr int kTerminalTurnMs = 5000;
constexpr int kTurnPollMs = 5;

// The terminal device itself, opened for the lock that makes runs take turns: /dev/tty is one
// file for every terminal, so a lock on it would make runs on different terminals wait for
// each other. -1 when the device cannot be found.
int openTerminalDevice(int ttyFd) {
  unsigned int number = 0;
  if (ioctl(ttyFd, TIOCGDEV, &number) != 0) return -1;
  const dev_t device = number;
  auto openIfDevice = [device](const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat s;
    if (fd >= 0 && fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == device) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  // The standard streams name it where the caller's shell reached it.
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat s;
    char name[256];
    if (fstat(stream, &s) != 0 || !S_ISCHR(s.st_mode) || s.st_rdev != device) continue;
    if (ttyname_r(stream, name, sizeof name) != 0) continue;
    const int fd = openIfDevice(name);
    if (fd >= 0) return fd;
  }
  // Every pseudo-terminal slave has major number 136 and its index as minor number.
  if (major(device) == 136) {
    const std::string path = "/dev/pts/" + std::to_string(minor(device));
    return openIfDevice(path.c_str());
  }
  return -1;
}

}  // namespace

Turn takeTurn(int ttyFd, int& lockFd) {
  lockFd = openTerminalDevice(ttyFd);
  if (lockFd < 0) return Turn::kUnserialized;
  const Deadline deadline = Deadline::after(kTerminalTurnMs);
  for (;;) {
    if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) return Turn::kTaken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    if (deadline.passed()) {
      ::close(lockFd);
      lockFd = -1;
      return Turn::kNotComing;
    }
    sleepMs(kTurnPollMs);
  }
  ::close(lockFd);
  lockFd = -1;
  return Turn::kUnserialized;
}

}  // namespace tagspin::host
