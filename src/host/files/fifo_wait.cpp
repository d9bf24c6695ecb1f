#include "host/files/fifo_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace tagspin::host {
namespace {

// Waits until the descriptor is ready for events or the deadline passes; false then.
bool pollBefore(int fd, short events, Deadline deadline) {
  for (;;) {
    const std::int64_t left = deadline.remainingMs();
    if (left == 0) return false;
    struct pollfd wait = {fd, events, 0};
    const int n = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the transfer itself then tells what is wrong
  }
}

class StreamOutputFile : public OutputFile {
 public:
  StreamOutputFile(Fd fd, StreamWait& wait) : fd_(std::move(fd)), wait_(wait) {}
  Errno write(const char* data, std::size_t n) override {
    if (!fd_.isOpen()) return EBADF;
    return writeBefore(fd_.get(), data, n, wait_.deadline());
  }
  Errno close() override { return fd_.close(); }

 private:
  Fd fd_;
  StreamWait& wait_;
};

class StreamUpdateFile : public UpdateFile {
 public:
  StreamUpdateFile(Fd fd, StreamWait& wait) : fd_(std::move(fd)), wait_(wait) {}
  Errno size(std::uint64_t* bytes) override {
    *bytes = 0;
    return 0;
  }
  Errno readAt(std::uint64_t, char*, std::size_t, std::size_t* got) override {
    *got = 0;
    return 0;
  }
  Errno writeAt(std::uint64_t, const char* data, std::size_t n) override {
    return writeBefore(fd_.get(), data, n, wait_.deadline());
  }
  Errno append(const char* data, std::size_t n, std::uint64_t* at) override {
    *at = 0;
    return writeBefore(fd_.get(), data, n, wait_.deadline());
  }
  Errno close() override { return fd_.close(); }

 private:
  Fd fd_;
  StreamWait& wait_;
};

}  // namespace

Deadline StreamWait::deadline() {
  if (!deadline_) deadline_ = Deadline::after(kStreamWaitMilliseconds);
  return *deadline_;
}

// The bytes are only copied into a pipe of its own (tee), so a probe of the file takes nothing
// from the open after it.
Errno awaitWriter(int fd, Deadline deadline) {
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
    for (;;) {
      const std::int64_t left = deadline.remainingMs();
      const int got = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
      if (got >= 0 || errno != EINTR) break;
    }
  }
}

int openForWriting(int directory, const char* name, int flags, bool fifo, Deadline deadline) {
  constexpr int kStepMilliseconds = 10;
  for (;;) {
    int fd = ::openat(directory, name, flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || !fifo || deadline.passed()) return fd;
    sleepMs(std::min<std::int64_t>(kStepMilliseconds, deadline.remainingMs()));
  }
}

Errno readBefore(int fd, char* buffer, std::size_t n, std::size_t* got, Deadline deadline) {
  *got = 0;
  for (;;) {
    if (deadline.passed()) return ETIMEDOUT;
    const ssize_t done = ::read(fd, buffer, n);
    if (done >= 0) {
      *got = static_cast<std::size_t>(done);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return lastErrno();
    if (!pollBefore(fd, POLLIN, deadline)) return ETIMEDOUT;
  }
}

Errno writeBefore(int fd, const char* data, std::size_t n, Deadline deadline) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done > 0) {
      data += done;
      n -= static_cast<std::size_t>(done);
      continue;
    }
    if (done == 0) return ENOSPC;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return lastErrno();
    if (!pollBefore(fd, POLLOUT, deadline)) return ETIMEDOUT;
  }
  return 0;
}

std::unique_ptr<OutputFile> streamOutput(Fd fd, StreamWait& wait) {
  return std::make_unique<StreamOutputFile>(std::move(fd), wait);
}

std::unique_ptr<UpdateFile> streamUpdate(Fd fd, StreamWait& wait) {
  return std::make_unique<StreamUpdateFile>(std::move(fd), wait);
}

}  // namespace tagspin::host
