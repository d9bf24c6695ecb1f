#include "io/line_reader.h"

#include <algorithm>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "io/host_errors.h"
#include "run/run_error.h"

namespace tagspin {
namespace {

// Small enough to stay in the processor's second-level cache between the
// host's copy into it and the scan over it.
constexpr std::size_t kBufferSize = 128 * 1024;
// Bytes scanned for stops at a time; a scan may look up to 64 bytes beyond
// the data, which the buffer's tail allows for.
constexpr std::uint32_t kScanSize = 4096;
constexpr std::size_t kBufferTail = 64;
// A scan may write two stops per 64 bytes whether or not there are as many.
constexpr std::size_t kStopsSize = kScanSize + 8;

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// The stops among 64 bytes: bit i is set when p[i] is a CR, a NUL, an
// end-of-file byte, or an LF that does not come directly after a CR (an LF
// after a CR belongs to the line end or follows a kept CR, which only a line
// read in full can meet). afterCr tells whether the byte before p is a CR.
struct StopBits {
  std::uint64_t stops;
  bool lastIsCr;
};

inline StopBits stopBits(std::uint64_t cr, std::uint64_t lf, std::uint64_t other, bool afterCr) {
  std::uint64_t lfAfterCr = lf & (cr << 1 | static_cast<std::uint64_t>(afterCr));
  return {cr | other | (lf & ~lfAfterCr), (cr >> 63) != 0};
}

#if defined(__SSE2__)
inline StopBits stopBits16x4(const char* p, bool afterCr) {
  std::uint64_t cr = 0, lf = 0, other = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto bits = [v](char c) {
      return static_cast<std::uint64_t>(
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))));
    };
    __m128i nulOrEnd = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8(kEndOfFileByte)));
    cr |= bits(kCr) << (16 * i);
    lf |= bits(kLf) << (16 * i);
    other |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(nulOrEnd)))
             << (16 * i);
  }
  return stopBits(cr, lf, other, afterCr);
}
#else
inline StopBits stopBits16x4(const char* p, bool afterCr) {
  std::uint64_t cr = 0, lf = 0, other = 0;
  for (int i = 0; i < 64; ++i) {
    std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == kCr) cr |= bit;
    if (p[i] == kLf) lf |= bit;
    if (p[i] == '\0' || p[i] == kEndOfFileByte) other |= bit;
  }
  return stopBits(cr, lf, other, afterCr);
}
#endif

inline std::uint64_t below(std::uint32_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Writes the offsets of the stops in [from, to) of data to out, in order,
// and returns the end of what it wrote. Any processor.
std::uint32_t* scanStopsPlain(const char* data, std::uint32_t from, std::uint32_t to,
                              std::uint32_t* out) {
  bool afterCr = from > 0 && data[from - 1] == kCr;
  for (std::uint32_t base = from; base < to; base += 64) {
    StopBits bits = stopBits16x4(data + base, afterCr);
    afterCr = bits.lastIsCr;
    for (std::uint64_t mask = bits.stops & below(to - base); mask != 0; mask &= mask - 1) {
      *out++ = base + static_cast<std::uint32_t>(__builtin_ctzll(mask));
    }
  }
  return out;
}

#if defined(__x86_64__) || defined(__i386__)
#define TAGSPIN_HAS_AVX2_SCAN 1
// The stops among 32 bytes as byte marks. Each byte is compared with the byte
// one place earlier as well (the buffer has a byte before its start) to find
// the LFs that come after a CR.
__attribute__((target("avx2"))) inline __m256i stops32(const char* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kLf));
  __m256i lfAfterCr = _mm256_and_si256(lf, _mm256_cmpeq_epi8(before, _mm256_set1_epi8(kCr)));
  __m256i any =
      _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCr)), lf),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kEndOfFileByte))));
  return _mm256_andnot_si256(lfAfterCr, any);
}

// The byte marks of two 32-byte comparisons as 64 bits.
__attribute__((target("avx2"))) inline std::uint64_t bits(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// The same with 32-byte vectors, and two stops written per 64 bytes without
// a test (64 bytes of text seldom hold more), the rare rest one by one.
__attribute__((target("avx2,popcnt,bmi"))) std::uint32_t* scanStopsAvx2(const char* data,
                                                                        std::uint32_t from,
                                                                        std::uint32_t to,
                                                                        std::uint32_t* out) {
  for (std::uint32_t base = from; base < to; base += 64) {
    std::uint64_t stops = bits(stops32(data + base), stops32(data + base + 32));
    std::uint64_t mask = stops & below(to - base);
    int count = __builtin_popcountll(mask);
    for (int i = 0; i < 2; ++i) {
      out[i] = base + static_cast<std::uint32_t>(__builtin_ctzll(mask | (std::uint64_t{1} << 63)));
      mask &= mask - 1;
    }
    for (int i = 2; i < count; ++i) {
      out[i] = base + static_cast<std::uint32_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
    }
    out += count;
  }
  return out;
}
#endif

#if defined(__SSE2__)
// Bit i is set when p[i] lies from 0x00 to 0x1A: two operations per 16 bytes.
inline unsigned candidates16(const char* p) {
  const __m128i highest = _mm_set1_epi8(kEndOfFileByte);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
}

inline std::uint64_t candidates64(const char* p) {
  return std::uint64_t{candidates16(p)} | std::uint64_t{candidates16(p + 16)} << 16 |
         std::uint64_t{candidates16(p + 32)} << 32 | std::uint64_t{candidates16(p + 48)} << 48;
}
#endif

// The first byte in [p, end) that reading must look at (CR, LF, NUL, 0x1A), or end.
const char* findLineByte(const char* p, const char* end) {
#if defined(__SSE2__)
  // Most lines end within 64 bytes: one look at all of them spares the
  // mispredicted loop exit that a line of varying length costs.
  while (end - p >= 64) {
    std::uint64_t mask = candidates64(p);
    while (mask != 0) {
      const char* q = p + __builtin_ctzll(mask);
      if (isLineByte(*q)) return q;
      mask &= mask - 1;
    }
    p += 64;
  }
  while (end - p >= 16) {
    unsigned mask = candidates16(p);
    while (mask != 0) {
      const char* q = p + __builtin_ctz(mask);
      if (isLineByte(*q)) return q;
      mask &= mask - 1;
    }
    p += 16;
  }
#endif
  while (p < end && !isLineByte(*p)) ++p;
  return p;
}

}  // namespace

LineReader::LineReader(std::unique_ptr<host::InputFile> file)
    : file_(std::move(file)),
      storage_(static_cast<char*>(::operator new[](kBufferAlignment + kBufferSize + kBufferTail,
                                                   std::align_val_t{kBufferAlignment}))),
      buffer_(storage_.get() + kBufferAlignment),
      stops_(new std::uint32_t[kStopsSize + 1]) {
#if TAGSPIN_HAS_AVX2_SCAN
  wideScan_ = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
              __builtin_cpu_supports("bmi");
#endif
  buffer_[-1] = '\0';
  std::fill_n(buffer_ + kBufferSize, kBufferTail, '\0');
  stops_[0] = kNoStop;
}

void LineReader::scanAhead() {
  std::uint32_t from = scanned_ > begin_ ? scanned_ : begin_;
  std::uint32_t to = end_ - from > kScanSize ? from + kScanSize : end_;
  std::uint32_t* last =
#if TAGSPIN_HAS_AVX2_SCAN
      wideScan_ ? scanStopsAvx2(buffer_, from, to, stops_.get()) :
#endif
                scanStopsPlain(buffer_, from, to, stops_.get());
  *last = kNoStop;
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
  passed_ = Passed::kHeld;
}

bool LineReader::fill() {
  if (dataEnded_) return false;
  holdPassedLine();
  std::size_t got = 0;
  raiseIfFailed(FileAction::kRead, file_->read(buffer_, kBufferSize, &got));
  begin_ = 0;
  end_ = static_cast<std::uint32_t>(got);
  next_ = 0;
  scanned_ = 0;
  stops_[0] = kNoStop;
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

bool LineReader::atEndFromHost() {
  if (endReached_) return true;
  if ((begin_ == end_ && !fill()) || buffer_[begin_] == kEndOfFileByte) endReached_ = true;
  return endReached_;
}

void LineReader::readLine(std::string& line) {
  line.clear();
  if (atEnd()) throw RunError(kInputPastEnd);
  bool afterKeptLf = false;  // the byte just taken was an LF kept in the line
  for (;;) {
    if (begin_ == end_ && !fill()) {
      endReached_ = true;
      return;
    }
    const char* start = buffer_ + begin_;
    const char* stop = findLineByte(start, buffer_ + end_);
    if (stop > start) {
      append(line, start, static_cast<std::size_t>(stop - start));
      afterKeptLf = false;
      begin_ += static_cast<std::uint32_t>(stop - start);
      if (begin_ == end_) continue;
    }
    char c = buffer_[begin_++];
    switch (c) {
      case '\n':
        append(line, &c, 1);
        afterKeptLf = true;
        break;
      case '\0':
        afterKeptLf = false;
        break;
      case kEndOfFileByte:
        endReached_ = true;
        return;
      default:  // CR: kept when it comes directly after a kept LF, else the line end
        if (afterKeptLf) {
          append(line, &c, 1);
          afterKeptLf = false;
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
  readLine(scratch_);
  if (scratch_.empty()) return false;
  held_.swap(scratch_);
  passed_ = Passed::kHeld;
  return true;
}

void LineReader::takePassedLine(std::string& line) {
  if (passed_ == Passed::kNone) return;
  holdPassedLine();
  line.swap(held_);
  passed_ = Passed::kNone;
}

}  // namespace tagspin
