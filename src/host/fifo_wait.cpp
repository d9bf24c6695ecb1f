#include "host/fifo_wait.h"

#include "host/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tagspin::host {
namespace {

// How long an open waits for the other end of a FIFO: a program that feeds or drains one in a
// loop opens it again within this time, and a FIFO nobody serves costs the run no more.
constexpr int kFifoWaitMilliseconds = 1000;

}  // namespace

// The bytes are only copied into a pipe of its own (tee), so a probe of the file takes nothing
// from the open after it.
Errno awaitWriter(int fd) {
  Fd peek[2];
  {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return lastErrno();
    peek[0].reset(ends[0]);
    peek[1].reset(ends[1]);
  }
  struct pollfd wait = {};
  for (int round = 0;; ++round) {
    ssize_t n = ::tee(fd, peek[1].get(), 1, SPLICE_F_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 || (n < 0 && errno == EAGAIN)) return 0;  // bytes, or a writer silent so far
    if (n < 0) return lastErrno();
    // No writer yet. A writer's first bytes (or its leaving) end the wait; one that comes and
    // stays silent is found by the look after it.
    if (round > 0) return (wait.revents & POLLHUP) != 0 ? 0 : ENXIO;  // left without a byte
    wait = {fd, POLLIN, 0};
    while (::poll(&wait, 1, kFifoWaitMilliseconds) < 0 && errno == EINTR) {
    }
  }
}

int openForWriting(int directory, const char* name, int flags, bool fifo) {
  constexpr int kStepMilliseconds = 10;
  for (int waited = 0;; waited += kStepMilliseconds) {
    int fd = ::openat(directory, name, flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || !fifo || waited >= kFifoWaitMilliseconds) return fd;
    struct timespec step = {0, kStepMilliseconds * 1000000L};
    ::nanosleep(&step, nullptr);
  }
}

void waitWhenTransferring(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace tagspin::host
