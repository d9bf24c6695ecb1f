// What the note a run leaves beside its position file asks of the host, besides what every run
// needs: the clock that stamps a file's times, putting a file open for reading at an offset, and
// extended attributes. A host offers them on a side of its files; walkNoteSide reaches that side,
// and where a host has none it answers as a file system without them (ENOTSUP; ESPIPE for seek).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/files/file_system.h"

namespace tagspin::host {

// The side of a file open for reading.
class WalkNoteInput {
 public:
  // The host's clock now, the one that stamps the file's times; ENOTSUP where there is none.
  [[nodiscard]] virtual Errno now(Timestamp*) { return ENOTSUP; }
  // Makes the next read start at offset; ESPIPE where the file cannot be positioned.
  [[nodiscard]] virtual Errno seek(std::uint64_t) { return ESPIPE; }
  // The value of the file's extended attribute name (a "user." one): ENODATA when the file
  // has none of that name, ENOTSUP where the file system keeps none, ERANGE when it is longer
  // than most bytes.
  [[nodiscard]] virtual Errno userAttribute(const std::string&, std::size_t, std::string*) {
    return ENOTSUP;
  }

 protected:
  ~WalkNoteInput() = default;
};

// The side of a file being written.
class WalkNoteOutput {
 public:
  // Gives the new file an extended attribute (a "user." one) that it has from the moment
  // close() puts it in place; ENOTSUP where the file system keeps none. Closing succeeds or
  // fails exactly as it would without it.
  [[nodiscard]] virtual Errno setUserAttribute(const std::string&, std::string_view) {
    return ENOTSUP;
  }

 protected:
  ~WalkNoteOutput() = default;
};

// The walk note's side of a file: the host's own, else one that answers as a host without it
// (which holds nothing).
template <typename Side, typename File>
Side& walkNoteSideOf(File& file) {
  struct None : Side {};
  static None none;
  Side* side = dynamic_cast<Side*>(&file);
  return side != nullptr ? *side : none;
}
inline WalkNoteInput& walkNoteSide(InputFile& file) { return walkNoteSideOf<WalkNoteInput>(file); }
inline WalkNoteOutput& walkNoteSide(OutputFile& file) {
  return walkNoteSideOf<WalkNoteOutput>(file);
}

}  // namespace tagspin::host
