// What is no regular file waits against a deadline: a FIFO whose writer stalls, a source that
// never ends, a FIFO nobody drains.
#include "host/files/fifo_wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace tagspin::host {
namespace {

// A pipe whose ends wait for nothing, as the run opens a FIFO.
struct Pipe {
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      read.reset(ends[0]);
      write.reset(ends[1]);
    }
  }
  Fd read, write;
};

TEST(ReadBefore, AStalledWriterEndsTheReadAtTheDeadline) {
  Pipe pipe;
  ASSERT_EQ(writeAll(pipe.write.get(), "x"), 0);
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(readBefore(pipe.read.get(), buffer, sizeof buffer, &got, Deadline::after(60 * 1000)),
            0);
  EXPECT_EQ(std::string(buffer, got), "x");
  EXPECT_EQ(readBefore(pipe.read.get(), buffer, sizeof buffer, &got, Deadline::after(30)),
            ETIMEDOUT);
  EXPECT_EQ(got, 0u);
  pipe.write.reset();  // the writer leaves: the end of the data, at once
  EXPECT_EQ(readBefore(pipe.read.get(), buffer, sizeof buffer, &got, Deadline::after(60 * 1000)),
            0);
  EXPECT_EQ(got, 0u);
}

// Bytes that keep coming do not stretch the deadline: once it has passed, even a read that
// would get bytes fails.
TEST(ReadBefore, AnEndlessSourceStopsAtTheDeadline) {
  Fd zero(::open("/dev/zero", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(zero.isOpen());
  char buffer[64];
  std::size_t got = 0;
  EXPECT_EQ(readBefore(zero.get(), buffer, sizeof buffer, &got, Deadline::after(60 * 1000)), 0);
  EXPECT_EQ(got, sizeof buffer);
  EXPECT_EQ(readBefore(zero.get(), buffer, sizeof buffer, &got, Deadline::after(-1)), ETIMEDOUT);
}

TEST(WriteBefore, AFifoNobodyDrainsEndsTheWriteAtTheDeadline) {
  Pipe pipe;
  const std::string block(4096, 'x');
  Errno e = 0;
  for (int i = 0; i < 4096 && e == 0; ++i) {
    e = writeBefore(pipe.write.get(), block.data(), block.size(), Deadline::after(30));
  }
  EXPECT_EQ(e, ETIMEDOUT);
}

// One deadline for the run: asked again, later, it is the same moment.
TEST(StreamWait, IsOneDeadlineFromTheFirstWaitOn) {
  StreamWait wait;
  const std::int64_t before = monotonicMs();
  const Deadline first = wait.deadline();
  EXPECT_GE(first.atMs(), before + kStreamWaitMilliseconds);
  EXPECT_EQ(wait.deadline().atMs(), first.atMs());
}

}  // namespace
}  // namespace tagspin::host
