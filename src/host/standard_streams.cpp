#include "host/standard_streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/descriptor.h"
#include "host/terminal.h"

namespace tagspin::host {

void PosixStandardStreams::writeOutput(std::string_view bytes) {
  (void)writeAll(STDOUT_FILENO, bytes);  // nowhere left to report a failure to
}

void PosixStandardStreams::writeError(std::string_view bytes) {
  (void)writeAll(STDERR_FILENO, bytes);
}

bool PosixStandardStreams::errorsShowWithOutput() {
  struct stat output, errors;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) && ::fstat(STDOUT_FILENO, &output) == 0 &&
         ::fstat(STDERR_FILENO, &errors) == 0 && output.st_rdev == errors.st_rdev;
}

bool PosixStandardStreams::interactive() { return standardStreamsAreTerminals(); }

void PosixStandardStreams::waitForKey() { host::waitForKey(); }

}  // namespace tagspin::host
