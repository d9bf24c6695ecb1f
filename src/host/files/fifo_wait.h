// FIFOs, terminals and devices: everything the run opens that is not a regular file, which
// another program may serve slowly or never. All of it waits against one deadline of the run.
#pragma once

#include "host/files/file_system.h"
#include "host/system/deadline.h"
#include "host/system/descriptor.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tagspin::host {

// How long a run waits in all on what is not a regular file: a program that feeds or drains a
// FIFO in a loop is there within it, and one that stalls costs the run no more.
inline constexpr int kStreamWaitMilliseconds = 2000;

// The run's one deadline for what is not a regular file: it starts with the first wait on one
// and stays the same for every one after, so a FIFO read slowly byte by byte cannot stretch it.
class StreamWait {
 public:
  // The deadline, kStreamWaitMilliseconds from the first call on.
  Deadline deadline();

 private:
  std::optional<Deadline> deadline_;
};

// Whether anyone writes into the FIFO open for reading without waiting: bytes waiting in it, a
// writer there, or one coming before the deadline. ENXIO when nobody does. Reads nothing away.
[[nodiscard]] Errno awaitWriter(int fd, Deadline deadline);

// Opens name in directory for writing (flags added to O_WRONLY | O_NONBLOCK | O_CLOEXEC)
// without waiting for a FIFO's reader past the deadline: when fifo, one that is not there yet
// gets until then to come. -1 with errno ENXIO when no reader comes. The descriptor stays
// without waiting; writes go through writeBefore.
int openForWriting(int directory, const char* name, int flags, bool fifo, Deadline deadline);

// Reads up to n bytes from a descriptor open without waiting, waiting for bytes until the
// deadline: ETIMEDOUT once it has passed, even while bytes keep coming (an endless source).
// *got is 0 at the end of the data.
[[nodiscard]] Errno readBefore(int fd, char* buffer, std::size_t n, std::size_t* got,
                               Deadline deadline);

// Writes all n bytes to a descriptor open without waiting, waiting for room until the
// deadline: ETIMEDOUT then; a write that makes no progress is a full disk (ENOSPC).
[[nodiscard]] Errno writeBefore(int fd, const char* data, std::size_t n, Deadline deadline);

// The open FIFO or device as an output file written where it stands, each write bounded by
// the run's deadline.
std::unique_ptr<OutputFile> streamOutput(Fd fd, StreamWait& wait);

// The open FIFO or device as an update file: read as empty, written where it stands, each
// write bounded by the run's deadline.
std::unique_ptr<UpdateFile> streamUpdate(Fd fd, StreamWait& wait);

// Opens as open(extraFlags) does, adding O_NONBLOCK, and tries again while a lease another
// process holds on the file is being broken, until the deadline: -1 with errno ETIMEDOUT then.
template <typename Open>
int openPastLease(Open open, StreamWait& wait) {
  for (;;) {
    const int fd = open(O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    const Deadline deadline = wait.deadline();
    if (deadline.passed()) {
      errno = ETIMEDOUT;
      return -1;
    }
    sleepMs(std::min<std::int64_t>(10, deadline.remainingMs()));
  }
}

}  // namespace tagspin::host
