// Writing a file anew: beside the old one and renamed over it once whole, or in place where the
// directory refuses new entries or the file is no plain file.
#pragma once

#include "host/descriptor.h"
#include "host/file_system.h"
#include "host/resolver.h"

#include <memory>
#include <string>

namespace tagspin::host {

// Writes straight into the open file (a device, a FIFO, a file behind a link of the kernel's
// own), from where it stands.
std::unique_ptr<OutputFile> directOutput(Fd fd);

// Starts writing the located file anew (path names it, for its attribute record): a new file
// beside it that close() renames over it, or, in a directory closed to new entries around a
// file that may be written, a rewrite in place.
Errno startReplacing(Place place, const std::string& path, std::unique_ptr<OutputFile>* file);

}  // namespace tagspin::host
