// A plain line reader over bytes held in memory, one byte at a time, written
// straight from the reading rules, for checking the fast reader against it.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace tagspin::testing
