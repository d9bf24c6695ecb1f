#include "io/line_reader.h"

#include <new>

#include "io/host_errors.h"
#include "run/run_error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagspin {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr char kEndOfFile = 0x1A;

bool isLineByte(char c) { return c == '\r' || c == '\n' || c == '\0' || c == kEndOfFile; }

}  // namespace

const char* findLineByte(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  const __m128i eof = _mm_set1_epi8(kEndOfFile);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, eof)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !isLineByte(*p)) ++p;
  return p;
}

LineReader::LineReader(std::unique_ptr<host::InputFile> file)
    : file_(std::move(file)), buffer_(new char[kBufferSize]) {}

bool LineReader::fill() {
  if (dataEnded_) return false;
  std::size_t got = 0;
  raiseIfFailed(FileAction::kRead, file_->read(buffer_.get(), kBufferSize, &got));
  begin_ = 0;
  end_ = got;
  if (got == 0) dataEnded_ = true;
  return got > 0;
}

void LineReader::append(std::string& line, const char* data, std::size_t n) {
  if (line.size() + n > kMaxLineLength) throw RunError(kIllegalFunctionCall);
  try {
    line.append(data, n);
  } catch (const std::bad_alloc&) {
    throw RunError(kOutOfStringSpace);
  }
}

bool LineReader::atEnd() {
  if (endReached_) return true;
  if ((begin_ == end_ && !fill()) || buffer_[begin_] == kEndOfFile) endReached_ = true;
  return endReached_;
}

void LineReader::readLine(std::string& line) {
  line.clear();
  if (atEnd()) throw RunError(kInputPastEnd);
  bool afterKeptLf = false;  // a CR right after a kept LF is kept too
  for (;;) {
    if (begin_ == end_ && !fill()) {
      endReached_ = true;
      return;
    }
    const char* start = buffer_.get() + begin_;
    const char* stop = findLineByte(start, buffer_.get() + end_);
    if (stop > start) {
      append(line, start, static_cast<std::size_t>(stop - start));
      afterKeptLf = false;
      begin_ += static_cast<std::size_t>(stop - start);
      if (begin_ == end_) continue;
    }
    char c = buffer_[begin_++];
    switch (c) {
      case '\n':
        append(line, &c, 1);
        afterKeptLf = true;
        break;
      case '\0':
        break;
      case kEndOfFile:
        endReached_ = true;
        return;
      default:  // CR
        if (afterKeptLf) {
          append(line, &c, 1);
          afterKeptLf = false;
          break;
        }
        if (begin_ == end_ && !fill()) {
          endReached_ = true;
        } else if (buffer_[begin_] == '\n') {
          ++begin_;
        } else if (buffer_[begin_] == kEndOfFile) {
          endReached_ = true;
        }
        return;
    }
  }
}

}  // namespace tagspin
