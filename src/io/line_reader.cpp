#include "io/line_reader.h"

#include <algorithm>
#include <new>

#include "base/run_error.h"
#include "host/files/walk_note_host.h"
#include "io/host_errors.h"

namespace tagspin {
namespace {

// Small enough to stay in the processor's second-level cache between the
// host's copy into it and the scan over it.
constexpr std::size_t kBufferSize = 128 * 1024;
// Bytes scanned for stops at a time.
constexpr std::uint32_t kScanSize = 4096;
// A scan may write two stops per 64 bytes whether or not there are as many.
constexpr std::size_t kStopsSize = kScanSize + 8;

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Every line a count of plain lines gives is within the length limit.
static_assert((kMostBlocksWithoutCr + 2) * 64 <= kMaxLineLength);

}  // namespace

LineReader::LineReader(std::unique_ptr<host::InputFile> file)
    : file_(std::move(file)), stops_(new std::uint32_t[kStopsSize + 1]), scan_(widestScan()) {
  stops_[0] = kNoStop;
}

void LineReader::scanAhead() {
  std::uint32_t from = scanned_ > begin_ ? scanned_ : begin_;
  std::uint32_t to = end_ - from > kScanSize ? from + kScanSize : end_;
  *scanStops(scan_, buffer_, from, to, stops_.get()) = kNoStop;
  next_ = 0;
  scanned_ = to;
}

void LineReader::holdPassedLine() {
  if (passed_ != Passed::kInBuffer) return;
  try {
    held_.assign(buffer_ + passedBegin_, passedLength_);
  } catch (const std::bad_alloc&) {
    throw RunError(kOutOfStringSpace);
  }
  heldOffset_ = bufferOffset_ + passedBegin_;
  passed_ = Passed::kHeld;
}

bool LineReader::fill() {
  if (dataEnded_) return false;
  holdPassedLine();
  if (!storage_) {
    try {
      storage_.reset(
          static_cast<char*>(::operator new[](kBufferSize, std::align_val_t{kBufferAlignment})));
    } catch (const std::bad_alloc&) {
      throw RunError(kOutOfStringSpace);
    }
    buffer_ = storage_.get();
  }
  // A hole reads as the NULs it holds, and a run of NULs reads as a single one does but for
  // their count toward kMostDroppedNuls: it stands in the buffer as one NUL that counts for
  // the whole hole.
  std::uint64_t hole = 0;
  raiseIfFailed(FileAction::kRead, file_->skipHole(&hole));
  std::size_t got = 0;
  if (hole == 0) raiseIfFailed(FileAction::kRead, file_->read(storage_.get(), kBufferSize, &got));
  bufferOffset_ += end_ + holeRest_;
  begin_ = 0;
  next_ = 0;
  scanned_ = 0;
  stops_[0] = kNoStop;
  if (hole > 0) {
    storage_[0] = '\0';
    end_ = 1;
    holeRest_ = hole - 1;
    return true;
  }
  end_ = static_cast<std::uint32_t>(got);
  holeRest_ = 0;
  if (got == 0) dataEnded_ = true;
  return got > 0;
}

std::uint64_t LineReader::passPlainLines(std::uint64_t most) {
  if (endReached_ || most == 0 || end_ - begin_ < 66) return 0;
  const std::uint32_t start = begin_;
  const PlainLines found = countPlainLines(scan_, buffer_, start, end_, most);
  if (found.count == 0) return 0;
  begin_ = found.lastCr + 1 + (buffer_[found.lastCr + 1] == kLf);
  // The latest non-empty line among them, from the last backwards: a line is
  // empty when its CR comes right after the line end before it.
  for (std::uint32_t cr = found.lastCr; cr != start;) {
    char before = buffer_[cr - 1];
    if (before == kCr) {
      cr -= 1;
    } else if (before == kLf) {  // here always the end of a CR LF
      cr -= 2;
    } else {
      std::uint32_t lineBegin = cr - 1;
      while (lineBegin != start && buffer_[lineBegin - 1] != kCr && buffer_[lineBegin - 1] != kLf) {
        --lineBegin;
      }
      passed_ = Passed::kInBuffer;
      passedBegin_ = lineBegin;
      passedLength_ = cr - lineBegin;
      break;
    }
  }
  // The stops found so far lie behind the new line start.
  stops_[0] = kNoStop;
  next_ = 0;
  scanned_ = begin_;
  return found.count;
}

void LineReader::append(std::string& line, const char* data, std::size_t n) {
  if (line.size() + n > kMaxLineLength) {
    // A file with LF line ends reads as one long line: the failure says so.
    bool lineFeeds =
        line.find('\n') != std::string::npos || std::find(data, data + n, '\n') != data + n;
    throw RunError(kIllegalFunctionCall, 0,
                   lineFeeds ? Cause::kLineTooLongWithLineFeeds : Cause::kLineTooLong);
  }
  try {
    line.append(data, n);
  } catch (const std::bad_alloc&) {
    throw RunError(kOutOfStringSpace);
  }
}

bool LineReader::atEndFromHost() {
  if (endReached_) return true;
  if ((begin_ == end_ && !fill()) || buffer_[begin_] == kEndOfFileByte) endReached_ = true;
  return endReached_;
}

void LineReader::readLine(std::string& line) {
  line.clear();
  if (atEnd()) throw RunError(kInputPastEnd);
  bool afterKeptLf = false;  // the byte just taken was an LF kept in the line
  std::uint64_t nuls = 0;    // NULs dropped since the last byte kept
  for (;;) {
    if (begin_ == end_ && !fill()) {
      endReached_ = true;
      return;
    }
    const char* start = buffer_ + begin_;
    const char* stop = findLineByte(scan_, start, buffer_ + end_);
    if (stop > start) {
      append(line, start, static_cast<std::size_t>(stop - start));
      afterKeptLf = false;
      nuls = 0;
      begin_ += static_cast<std::uint32_t>(stop - start);
      if (begin_ == end_) continue;
    }
    char c = buffer_[begin_++];
    switch (c) {
      case '\n':
        append(line, &c, 1);
        afterKeptLf = true;
        nuls = 0;
        break;
      case '\0':
        afterKeptLf = false;
        dropNuls(&nuls);
        break;
      case kEndOfFileByte:
        endReached_ = true;
        return;
      default:  // CR: kept when it comes directly after a kept LF, else the line end
        if (afterKeptLf) {
          append(line, &c, 1);
          afterKeptLf = false;
          nuls = 0;
          break;
        }
        if (begin_ == end_ && !fill()) {
          endReached_ = true;
        } else if (buffer_[begin_] == '\n') {
          ++begin_;
        } else if (buffer_[begin_] == kEndOfFileByte) {
          endReached_ = true;
        }
        return;
    }
  }
}

bool LineReader::passLineSlowly() {
  // No stop left in the part scanned so far: scan on while the buffer holds more.
  if (stops_[next_] == kNoStop && scanned_ != end_ && !endReached_) {
    scanAhead();
    return passLine();
  }
  const std::uint64_t start = offset();
  readLine(scratch_);
  if (scratch_.empty()) return false;
  held_.swap(scratch_);
  heldOffset_ = start;
  passed_ = Passed::kHeld;
  return true;
}

void LineReader::takePassedLine(std::string& line) {
  if (passed_ == Passed::kNone) return;
  holdPassedLine();
  line.swap(held_);
  passed_ = Passed::kNone;
}

bool LineReader::passedLinePlace(std::uint64_t* offset, std::uint32_t* length) const {
  switch (passed_) {
    case Passed::kInBuffer:
      *offset = bufferOffset_ + passedBegin_;
      *length = passedLength_;
      return true;
    case Passed::kHeld:
      *offset = heldOffset_;
      *length = static_cast<std::uint32_t>(held_.size());
      return true;
    default:
      return false;
  }
}

bool LineReader::restartAt(std::uint64_t offset) {
  // The byte before the line comes along, to be checked, and is then passed by.
  const std::uint64_t from = offset > 0 ? offset - 1 : 0;
  begin_ = 0;
  end_ = 0;
  holeRest_ = 0;
  next_ = 0;
  scanned_ = 0;
  stops_[0] = kNoStop;
  passed_ = Passed::kNone;
  // Until the host has put the file there, nothing is left to read.
  dataEnded_ = true;
  endReached_ = true;
  if (host::walkNoteSide(*file_).seek(from) != 0) return false;
  bufferOffset_ = from;
  dataEnded_ = false;
  endReached_ = false;
  if (offset == 0) return true;
  if (!fill() || (buffer_[0] != '\r' && buffer_[0] != '\n')) return false;
  begin_ = 1;
  return true;
}

void LineReader::dropNuls(std::uint64_t* nuls) {
  const std::uint32_t first = begin_ - 1;
  while (begin_ < end_ && buffer_[begin_] == '\0') ++begin_;
  *nuls += begin_ - first + holeRest_;
  if (*nuls >= kMostDroppedNuls) throw RunError(kIllegalFunctionCall);
}

}  // namespace tagspin
