// A file open for reading and writing in place.
#pragma once

#include "host/descriptor.h"
#include "host/file_system.h"

#include <memory>

namespace tagspin::host {

// The open file as an UpdateFile; a device is read as empty and written where it stands.
std::unique_ptr<UpdateFile> updateFile(Fd fd, bool device);

}  // namespace tagspin::host
