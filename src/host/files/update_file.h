// A file open for reading and writing in place.
#pragma once

#include "host/files/file_system.h"
#include "host/system/descriptor.h"

#include <memory>

namespace tagspin::host {

// The open regular file as an UpdateFile (a FIFO or device is a streamUpdate).
std::unique_ptr<UpdateFile> updateFile(Fd fd);

}  // namespace tagspin::host
