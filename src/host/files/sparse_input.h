// Reading a regular file that has holes (fewer blocks on the disk than its size): its data is
// read, its holes passed over by asking the file system where the next data lies, so that a
// file of a few megabytes of data spread over gigabytes costs its data, not its size.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "host/files/file_system.h"

namespace tagspin::host {

// Whether a file of this status may have holes: a regular file with fewer bytes in blocks
// than in its size. Decided once, from the status the open took anyway.
bool mayHaveHoles(const struct stat& st);

// The place in such a file and where its data runs out, read with positioned reads so that
// the looks for data and holes cannot move it.
class SparseInput {
 public:
  // Reads up to n bytes from the place on, within the data the place lies in.
  [[nodiscard]] Errno read(int fd, char* buffer, std::size_t n, std::size_t* got);
  // Passes over the hole at the place, if any, as InputFile::skipHole.
  [[nodiscard]] Errno skipHole(int fd, std::uint64_t* length);
  // The next read starts at offset.
  void seek(std::uint64_t offset) {
    place_ = offset;
    dataEnd_ = 0;
  }

 private:
  std::uint64_t place_ = 0;
  // Where the data the place lies in ends (the next hole begins); known while above the place.
  std::uint64_t dataEnd_ = 0;
};

}  // namespace tagspin::host
