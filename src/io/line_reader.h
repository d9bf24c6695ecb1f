// Reading the lines of a text file: CR LF or a lone CR ends a line, a lone LF
// stays in it, NUL is dropped, and 0x1A ends the readable data.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/file_system.h"

namespace tagspin {

// The longest line a read gives whole; a longer one fails.
inline constexpr std::size_t kMaxLineLength = 32766;

class LineReader {
 public:
  explicit LineReader(std::unique_ptr<host::InputFile> file);

  // Reads the next line, without its line end, into line. Raises RunError 62
  // when no byte is left, 5 for a line longer than kMaxLineLength, and the
  // read error of the host otherwise.
  void readLine(std::string& line);

  // True once nothing readable is left; reads nothing away.
  bool atEnd();

 private:
  bool fill();  // false at the end of the data
  void append(std::string& line, const char* data, std::size_t n);

  std::unique_ptr<host::InputFile> file_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool dataEnded_ = false;
  bool endReached_ = false;
};

// The first byte in [p, end) that reading must look at (CR, LF, NUL, 0x1A), or end.
const char* findLineByte(const char* p, const char* end);

}  // namespace tagspin
