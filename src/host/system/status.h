// What every host call answers.
#pragma once

namespace tagspin::host {

// 0 for success, else an errno value (EAGAIN stands for a write lock held elsewhere; ETIMEDOUT
// for a FIFO, terminal or device that kept the run waiting past its one deadline for them) or
// one of the file system's own refusals (host/files/file_system.h).
using Errno = int;

}  // namespace tagspin::host
