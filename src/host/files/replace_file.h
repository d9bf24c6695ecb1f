// Writing a file anew: beside the old one and renamed over it once whole, or in place where the
// directory refuses new entries or the file is no plain file.
#pragma once

#include "host/files/dos_attributes.h"
#include "host/files/fifo_wait.h"
#include "host/files/file_system.h"
#include "host/files/host_context.h"
#include "host/files/resolver.h"
#include "host/files/trust.h"
#include "host/system/descriptor.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace tagspin::host {

// Takes the set-id and sticky bits off a regular file about to get new bytes in place, as the
// kernel does for any writer but root; the rest of its mode stays. Where this user may not
// change the mode, the kernel's own rule for the write is all there is.
void dropSetIdBits(int fd, const struct stat& st);

// Writes straight into the open file (a device, a FIFO, a file behind a link of the kernel's
// own), from where it stands.
std::unique_ptr<OutputFile> directOutput(Fd fd);

// Starts writing the located file anew, to keep the attribute record it had: a new file beside
// it that close() renames over it, or, in a directory closed to new entries (or immutable)
// around a file that may be written in place, a rewrite in place, whose open waits for a lease
// held elsewhere only until the run's deadline (ETIMEDOUT then).
[[nodiscard]] Errno startReplacing(HostContext& context, Trust& trust, Place place,
                                   const DosRecord& record, StreamWait& wait,
                                   std::unique_ptr<OutputFile>* file);

}  // namespace tagspin::host
