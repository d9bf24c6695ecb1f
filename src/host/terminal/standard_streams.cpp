#include "host/terminal/standard_streams.h"

#include <unistd.h>

#include <cerrno>

#include "host/system/descriptor.h"
#include "host/terminal/terminal.h"
#include "host/text/character_set.h"
#include "host/text/terminal_text.h"

namespace tagspin::host {

void PosixStandardStreams::writeOutput(std::string_view bytes) {
  (void)writeAll(STDOUT_FILENO, bytes);  // nowhere left to report a failure to
}

void PosixStandardStreams::writeError(std::string_view bytes) {
  // A file name from TAGSPIN.CFG or the command line may hold escape bytes: a terminal gets
  // stand-ins for whatever would act on it.
  if (isatty(STDERR_FILENO) == 1) {
    (void)writeAll(STDERR_FILENO, terminalSafeText(bytes, callerCharacterSet()));
    return;
  }
  (void)writeAll(STDERR_FILENO, bytes);
}

bool PosixStandardStreams::interactive() { return standardStreamsAreTerminals(); }

void PosixStandardStreams::waitForKey() { host::waitForKey(); }

}  // namespace tagspin::host
