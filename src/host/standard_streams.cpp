#include "host/standard_streams.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tagspin::host {

void PosixStandardStreams::writeOutput(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t done = ::write(STDOUT_FILENO, p, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere left to report to
    p += done;
    left -= static_cast<std::size_t>(done);
  }
}

bool PosixStandardStreams::interactive() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

void PosixStandardStreams::waitForKey() {
  struct termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);  // TCSAFLUSH throws away keys typed so far
  char key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace tagspin::host
