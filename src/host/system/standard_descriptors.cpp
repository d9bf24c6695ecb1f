#include "host/system/standard_descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tagspin::host {

void openClosedStandardDescriptors() {
  struct pollfd fds[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  if (::poll(fds, 3, 0) < 0) return;
  // In order, so that each open takes the lowest free number: the one just found closed.
  for (const pollfd& standard : fds) {
    if ((standard.revents & POLLNVAL) == 0) continue;
    int fd = ::open("/dev/null", standard.fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd < 0) fd = ::open("/", O_PATH | O_DIRECTORY);
    if (fd >= 0 && fd != standard.fd) {
      ::dup2(fd, standard.fd);
      ::close(fd);
    }
  }
}

}  // namespace tagspin::host
