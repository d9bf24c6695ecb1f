// Descriptors 0 to 2 left closed by the caller are taken by /dev/null before the run opens a
// file; those left open stay as they are.
#include "host/system/standard_descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "test_support/child_process.h"

namespace tagspin::host {
namespace {

using tagspin::testing::runInChild;

// Whether fd is open on /dev/null itself.
bool onDevNull(int fd) {
  struct stat st {
  }, null{};
  return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

TEST(StandardDescriptors, ThoseClosedAreTakenByDevNullAndTheNextOpenTakesNone) {
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {1, 2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : closings) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const int status = runInChild([&closed] {
      // The ones left open stand on a pipe, to tell them from /dev/null.
      int ends[2];
      if (::pipe(ends) != 0) return 100;
      for (int fd = 0; fd <= 2; ++fd) ::dup2(ends[1], fd);
      for (int fd : closed) ::close(fd);
      openClosedStandardDescriptors();
      for (int fd = 0; fd <= 2; ++fd) {
        const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (onDevNull(fd) != wasClosed) return 10 + fd;
        if (wasClosed && (::fcntl(fd, F_GETFL) & O_ACCMODE) != (fd == 0 ? O_RDONLY : O_WRONLY)) {
          return 20 + fd;
        }
      }
      const int next = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return next > 2 ? 0 : 30;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(StandardDescriptors, ThoseOpenStayAsTheyAre) {
  const int status = runInChild([] {
    struct stat before[3], after[3];
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fstat(fd, &before[fd]) != 0) return 100;
    }
    openClosedStandardDescriptors();
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fstat(fd, &after[fd]) != 0 || after[fd].st_ino != before[fd].st_ino ||
          after[fd].st_dev != before[fd].st_dev) {
        return 10 + fd;
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tagspin::host
