#include "host/standard_streams.h"

#include <unistd.h>

#include <cerrno>

#include "host/terminal.h"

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

bool PosixStandardStreams::interactive() { return standardStreamsAreTerminals(); }

void PosixStandardStreams::waitForKey() { host::waitForKey(); }

}  // namespace tagspin::host
