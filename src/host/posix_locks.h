// What the kernel says of the locks other processes hold on an open file.
#pragma once

namespace tagspin::host {

// Whether another process holds a lock on the open file that conflicts with
// reading (a write lock) or, when forWriting, with writing (any lock). Only
// asks the kernel: it never takes a lock, not even for a moment.
bool lockHeldElsewhere(int fd, bool forWriting);

}  // namespace tagspin::host
