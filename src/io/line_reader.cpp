#include "io/line_reader.h"

#include <algorithm>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/run_error.h"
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

// The stops among 64 bytes: bit i is set when p[i] is a CR, a NUL, an
// end-of-file byte, or an LF that does not come directly after a CR (an LF
// after a CR belongs to the line end or follows a kept CR, which only a line
// read in full can meet). afterCr tells whether the byte before p is a CR.
struct StopBits {
  std::uint64_t stops;
  std::uint64_t cr;
  bool lastIsCr;
};

inline StopBits stopBits(std::uint64_t cr, std::uint64_t lf, std::uint64_t other, bool afterCr) {
  std::uint64_t lfAfterCr = lf & (cr << 1 | static_cast<std::uint64_t>(afterCr));
  return {cr | other | (lf & ~lfAfterCr), cr, (cr >> 63) != 0};
}

#if defined(__SSE2__)
inline StopBits stopBits64(const char* p, bool afterCr) {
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
inline StopBits stopBits64(const char* p, bool afterCr) {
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

// Writes the offsets of the stops in the whole 64-byte blocks [from, to) of
// data to out, in order, and returns the end of what it wrote. Any processor.
std::uint32_t* scanStopsPlain(const char* data, std::uint32_t from, std::uint32_t to, bool afterCr,
                              std::uint32_t* out) {
  for (std::uint32_t base = from; base < to; base += 64) {
    StopBits bits = stopBits64(data + base, afterCr);
    afterCr = bits.lastIsCr;
    for (std::uint64_t mask = bits.stops; mask != 0; mask &= mask - 1) {
      *out++ = base + static_cast<std::uint32_t>(__builtin_ctzll(mask));
    }
  }
  return out;
}

#if defined(__x86_64__) || defined(__i386__)
#define TAGSPIN_HAS_AVX2_SCAN 1
// The marks of one byte value among 32 bytes, as bits.
__attribute__((target("avx2"))) inline std::uint64_t marks32(__m256i v, __m256i c) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

// The NULs and end-of-file bytes among 32 bytes, as bits.
__attribute__((target("avx2"))) inline std::uint64_t nulOrEnd32(__m256i v) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kEndOfFileByte)))));
}

// The stops among 64 bytes with 32-byte vectors.
__attribute__((target("avx2"))) inline StopBits stopBits64Avx2(const char* p, bool afterCr) {
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i cr = _mm256_set1_epi8(kCr);
  const __m256i lf = _mm256_set1_epi8(kLf);
  return stopBits(marks32(low, cr) | marks32(high, cr) << 32,
                  marks32(low, lf) | marks32(high, lf) << 32,
                  nulOrEnd32(low) | nulOrEnd32(high) << 32, afterCr);
}

// The same as scanStopsPlain, with two stops written per 64 bytes without a
// test (64 bytes of text seldom hold more), the rare rest one by one.
__attribute__((target("avx2,popcnt,bmi"))) std::uint32_t* scanStopsAvx2(
    const char* data, std::uint32_t from, std::uint32_t to, bool afterCr, std::uint32_t* out) {
  for (std::uint32_t base = from; base < to; base += 64) {
    StopBits bits = stopBits64Avx2(data + base, afterCr);
    afterCr = bits.lastIsCr;
    std::uint64_t mask = bits.stops;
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

// A stretch of plain lines: how many, and the CR that ends the last.
struct PlainLines {
  std::uint64_t count = 0;
  std::uint32_t lastCr = 0;
};

// A line within the length limit spans fewer 64-byte blocks without a CR than this.
constexpr std::uint32_t kMostBlocksWithoutCr = 500;
static_assert((kMostBlocksWithoutCr + 2) * 64 <= kMaxLineLength);

// Bytes a stretch of plain lines is first tried in; fewer than 256 CRs per byte lane, and one
// CR in each keeps every line far below the length limit.
constexpr std::uint32_t kChunkSize = 4096;

// Whether the kChunkSize bytes at p hold plain lines only (no NUL, no 0x1A, no LF but
// directly after a CR; p[-1] is the byte before them), and their CRs in *crs.
using ChunkTest = bool (*)(const char* p, std::uint64_t* crs);

// Counts the lines from start (a line's first byte) that end in a CR before
// end - 2, with no NUL, 0x1A or LF but one after a CR before them, none longer
// than kMaxLineLength, at most most of them. Only whole 64-byte blocks are
// looked at, and the CRs of each are counted at once: no step waits for the
// one before but through the count.
template <StopBits (*Bits)(const char*, bool), ChunkTest Chunk>
__attribute__((always_inline)) inline PlainLines countPlainLines(const char* data,
                                                                 std::uint32_t start,
                                                                 std::uint32_t end,
                                                                 std::uint64_t most) {
  PlainLines found;
  const std::uint32_t limit = end - 2;  // the bytes of a line end before it are at hand
  bool afterCr = false;                 // an LF at a line's start is kept in the line
  std::uint32_t withoutCr = 0;          // blocks without a CR since the last CR
  std::uint64_t lastCrs = 0;            // the CRs of the last block that had any
  std::uint32_t lastBase = 0;
  for (std::uint32_t base = start; end - base >= 64 && base < limit; base += 64) {
    // Whole chunks of plain lines at a time, while the count stays below most; the block
    // by block steps below find the exact end.
    if constexpr (Chunk != nullptr) {
      std::uint64_t n = 0;
      // The line running into a chunk must stay within the length limit whichever of the
      // chunk's bytes ends it.
      while (base > start && limit - base > kChunkSize + 64 &&
             withoutCr + kChunkSize / 64 < kMostBlocksWithoutCr && Chunk(data + base, &n) &&
             n > 0 && n < most - found.count) {
        found.count += n;
        std::uint32_t last = base + kChunkSize - 1;
        while (data[last] != kCr) --last;
        lastBase = last - 63;
        lastCrs = std::uint64_t{1} << 63;
        withoutCr = (kChunkSize / 64 - 1) - (last - base) / 64;
        afterCr = data[base + kChunkSize - 1] == kCr;
        base += kChunkSize;
      }
    }
    StopBits bits = Bits(data + base, afterCr);
    afterCr = bits.lastIsCr;
    std::uint64_t odd = (bits.stops & ~bits.cr) | ~below(limit - base);
    std::uint64_t cr = bits.cr & ((odd & (0 - odd)) - 1);  // the CRs before the first odd byte
    std::uint64_t n = static_cast<std::uint64_t>(__builtin_popcountll(cr));
    if (n >= most - found.count) {
      for (std::uint64_t k = most - found.count; k > 1; --k) cr &= cr - 1;
      found.lastCr = base + static_cast<std::uint32_t>(__builtin_ctzll(cr));
      found.count = most;
      return found;
    }
    found.count += n;
    // Without branches: whether a block holds a CR is as good as random.
    bool any = cr != 0;
    lastCrs = any ? cr : lastCrs;
    lastBase = any ? base : lastBase;
    withoutCr = any ? 0 : withoutCr + 1;
    // Perhaps a line too long for a pass: those go one by one.
    if ((odd != 0) | (withoutCr >= kMostBlocksWithoutCr)) break;
  }
  if (found.count > 0) {
    found.lastCr = lastBase + 63 - static_cast<std::uint32_t>(__builtin_clzll(lastCrs));
  }
  return found;
}

PlainLines countPlainLinesPlain(const char* data, std::uint32_t start, std::uint32_t end,
                                std::uint64_t most) {
  return countPlainLines<stopBits64, nullptr>(data, start, end, most);
}

#if TAGSPIN_HAS_AVX2_SCAN
__attribute__((target("avx2"))) bool plainChunkAvx2(const char* p, std::uint64_t* crs) {
  const __m256i cr = _mm256_set1_epi8(kCr);
  const __m256i lf = _mm256_set1_epi8(kLf);
  const __m256i eof = _mm256_set1_epi8(kEndOfFileByte);
  const __m256i zero = _mm256_setzero_si256();
  __m256i odd = zero;
  __m256i counts = zero;  // per byte lane, at most kChunkSize / 32 CRs
  for (std::uint32_t i = 0; i < kChunkSize; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i - 1));
    __m256i isCr = _mm256_cmpeq_epi8(v, cr);
    __m256i loneLf = _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(v, lf));
    __m256i nulOrEnd = _mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(v, eof));
    odd = _mm256_or_si256(odd, _mm256_or_si256(loneLf, nulOrEnd));
    counts = _mm256_sub_epi8(counts, isCr);
  }
  if (!_mm256_testz_si256(odd, odd)) return false;
  __m256i sums = _mm256_sad_epu8(counts, zero);
  *crs = static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
  return true;
}

__attribute__((target("avx2,popcnt,bmi"))) PlainLines countPlainLinesAvx2(const char* data,
                                                                          std::uint32_t start,
                                                                          std::uint32_t end,
                                                                          std::uint64_t most) {
  return countPlainLines<stopBits64Avx2, plainChunkAvx2>(data, start, end, most);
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
    : file_(std::move(file)), stops_(new std::uint32_t[kStopsSize + 1]) {
#if TAGSPIN_HAS_AVX2_SCAN
  wideScan_ = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
              __builtin_cpu_supports("bmi");
#endif
  stops_[0] = kNoStop;
}

void LineReader::scanAhead() {
  std::uint32_t from = scanned_ > begin_ ? scanned_ : begin_;
  std::uint32_t to = end_ - from > kScanSize ? from + kScanSize : end_;
  // The scan looks at whole 64-byte blocks; a last, shorter one goes through a copy.
  std::uint32_t whole = from + (to - from) / 64 * 64;
  bool afterCr = from > 0 && buffer_[from - 1] == kCr;
  std::uint32_t* last =
#if TAGSPIN_HAS_AVX2_SCAN
      wideScan_ ? scanStopsAvx2(buffer_, from, whole, afterCr, stops_.get()) :
#endif
                scanStopsPlain(buffer_, from, whole, afterCr, stops_.get());
  if (whole < to) {
    char tail[64] = {};
    std::copy(buffer_ + whole, buffer_ + to, tail);
    StopBits bits = stopBits64(tail, whole > 0 && buffer_[whole - 1] == kCr);
    for (std::uint64_t mask = bits.stops & below(to - whole); mask != 0; mask &= mask - 1) {
      *last++ = whole + static_cast<std::uint32_t>(__builtin_ctzll(mask));
    }
  }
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
  PlainLines found =
#if TAGSPIN_HAS_AVX2_SCAN
      wideScan_ ? countPlainLinesAvx2(buffer_, start, end_, most) :
#endif
                countPlainLinesPlain(buffer_, start, end_, most);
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
    const char* stop = findLineByte(start, buffer_ + end_);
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
  if (file_->seek(from) != 0) return false;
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
