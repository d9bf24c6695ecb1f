// A plain line reader over bytes held in memory, one byte at a time, written
// straight from the reading rules, for checking the fast reader against it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/files/file_system.h"
#include "host/files/walk_note_host.h"

namespace tagspin::testing {

class ReferenceLineReader {
 public:
  explicit ReferenceLineReader(std::string bytes) : bytes_(std::move(bytes)) {}

  // The next line without its line end; raises RunError 62 when no byte can be
  // read and 5 for a line longer than 32,766 bytes.
  void readLine(std::string& line);

  // True once nothing readable is left; reads nothing away.
  bool atEnd();

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  bool endReached_ = false;
};

// Bytes held in memory as a host input file, handed out in chunks of the
// given sizes in turn (all at once when none are given), so that the reader's
// refills fall at chosen places. It can be put anywhere within the bytes, unless told to
// refuse that as a pipe does.
class ChunkedInput : public host::InputFile, public host::WalkNoteInput {
 public:
  ChunkedInput(std::string bytes, std::vector<std::size_t> chunks)
      : bytes_(std::move(bytes)), chunks_(std::move(chunks)) {}
  host::Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    std::size_t chunk = chunks_.empty() ? n : chunks_[next_++ % chunks_.size()];
    *got = std::min({n, chunk, bytes_.size() - position_});
    std::copy_n(bytes_.data() + position_, *got, buffer);
    position_ += *got;
    return 0;
  }
  host::Errno seek(std::uint64_t offset) override {
    if (refuseSeeks_) return ESPIPE;
    if (offset > bytes_.size()) return EINVAL;
    position_ = static_cast<std::size_t>(offset);
    return 0;
  }
  // From now on the file cannot be put anywhere.
  void refuseSeeks() { refuseSeeks_ = true; }

 private:
  std::string bytes_;
  std::vector<std::size_t> chunks_;
  std::size_t position_ = 0;
  std::size_t next_ = 0;
  bool refuseSeeks_ = false;
};

}  // namespace tagspin::testing
