#include "host/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/terminal.h"

namespace tagspin::host {

namespace {

void writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t done = ::write(fd, p, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere left to report to
    p += done;
    left -= static_cast<std::size_t>(done);
  }
}

}  // namespace

void PosixStandardStreams::writeOutput(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }

void PosixStandardStreams::writeError(std::string_view bytes) { writeAll(STDERR_FILENO, bytes); }

bool PosixStandardStreams::errorsShowWithOutput() {
  struct stat output, errors;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && ::fstat(STDOUT_FILENO, &output) == 0 &&
         ::fstat(STDERR_FILENO, &errors) == 0 && output.st_rdev == errors.st_rdev;
}

bool PosixStandardStreams::interactive() { return standardStreamsAreTerminals(); }

void PosixStandardStreams::waitForKey() { host::waitForKey(); }

}  // namespace tagspin::host
