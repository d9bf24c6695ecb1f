// The three standard descriptors as the run starts with them.
#pragma once

namespace tagspin::host {

// Opens /dev/null (or, where there is none, a descriptor nothing can be read from or written
// to) on each of the descriptors 0 to 2 that the caller left closed, so that no file the run
// opens later takes a standard stream's number and gets the status line, an error line or a
// key read meant for one. One look for all three; called first in main, before any open.
void openClosedStandardDescriptors();

}  // namespace tagspin::host
