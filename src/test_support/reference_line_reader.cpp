/*
 * Splits bytes in memory into lines, one byte at a time. Both methods share the position and a
 * flag for the end, which stays set once an end mark or the last byte has been met. The end mark
 * itself is never stepped over by atEnd, and NUL bytes are dropped from the lines.
 */
#include "test_support/reference_line_reader.h"

#include "base/run_error.h"

namespace tagspin::testing {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kEndOfFile = 0x1A;
constexpr std::size_t kLongestLine = 32766;
constexpr std::size_t kMostNulsInARow = 64 * 1024 * 1024;

}  // namespace

bool ReferenceLineReader::atEnd() {
  if (endReached_) return true;
  if (position_ == bytes_.size() || bytes_[position_] == kEndOfFile) endReached_ = true;
  return endReached_;
}

void ReferenceLineReader::readLine(std::string& line) {
  line.clear();
  if (endReached_ || position_ == bytes_.size() || bytes_[position_] == kEndOfFile) {
    throw RunError(kInputPastEnd);
  }
  auto add = [&line](char c) {
    if (line.size() == kLongestLine) throw RunError(kIllegalFunctionCall);
    line += c;
  };
  bool previousWasKeptLf = false;  // the byte just before this one is an LF kept in the line
  std::size_t nulsInARow = 0;
  for (;;) {
    if (position_ == bytes_.size()) {
      endReached_ = true;
      return;
    }
    char c = bytes_[position_++];
    bool keptLf = false;
    // A CR right after a kept LF is data, not a line end: "A", LF, CR, "B", CR, LF gives one line
    // of four bytes, "A", LF, CR, "B". A NUL between that LF and CR clears the flag, so the CR
    // then ends the line.
    if (c == kCr && !previousWasKeptLf) {
      if (position_ == bytes_.size()) {
        endReached_ = true;
      } else if (bytes_[position_] == kLf) {
        ++position_;
      } else if (bytes_[position_] == kEndOfFile) {
        endReached_ = true;
      }
      return;
    }
    if (c == kEndOfFile) {
      endReached_ = true;
      return;
    }
    if (c != kNul) {
      add(c);
      keptLf = c == kLf;
      nulsInARow = 0;
    } else if (++nulsInARow == kMostNulsInARow) {
      throw RunError(kIllegalFunctionCall);
    }
    previousWasKeptLf = keptLf;
  }
}

}  // namespace tagspin::testing
