#include "host/files/sparse_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "host/system/descriptor.h"

namespace tagspin::host {

bool mayHaveHoles(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size > 0 &&
         static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

Errno SparseInput::read(int fd, char* buffer, std::size_t n, std::size_t* got) {
  // Within known data a read stops at the hole behind it; elsewhere (no look asked for) the
  // bytes are read as they come, a hole's NULs included.
  if (place_ < dataEnd_) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, dataEnd_ - place_));
  }
  for (;;) {
    const ssize_t done = ::pread(fd, buffer, n, static_cast<off_t>(place_));
    if (done >= 0) {
      *got = static_cast<std::size_t>(done);
      place_ += *got;
      return 0;
    }
    if (errno != EINTR) return lastErrno();
  }
}

Errno SparseInput::skipHole(int fd, std::uint64_t* length) {
  *length = 0;
  if (place_ < dataEnd_) return 0;
  if (place_ > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  const off_t from = static_cast<off_t>(place_);
  off_t data = ::lseek(fd, from, SEEK_DATA);
  if (data < 0) {
    if (errno == EINVAL) {
      // A file system that cannot tell: everything is read as it comes, without asking again.
      dataEnd_ = UINT64_MAX;
      return 0;
    }
    if (errno != ENXIO) return lastErrno();
    // No data from here on: a hole up to the end, or the end itself.
    data = ::lseek(fd, 0, SEEK_END);
    if (data < 0) return lastErrno();
    if (data < from) data = from;
    dataEnd_ = static_cast<std::uint64_t>(data);
  } else {
    // The data just found runs up to the next hole (or the end, which counts as one).
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 && errno != ENXIO) return lastErrno();
    dataEnd_ = static_cast<std::uint64_t>(std::max(hole, data));
  }
  *length = static_cast<std::uint64_t>(data - from);
  place_ = static_cast<std::uint64_t>(data);
  return 0;
}

}  // namespace tagspin::host
