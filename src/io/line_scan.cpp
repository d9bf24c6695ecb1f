#include "io/line_scan.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tagspin {
namespace {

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
std::uint32_t* scanStopsNarrow(const char* data, std::uint32_t from, std::uint32_t to, bool afterCr,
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

// The same as scanStopsNarrow, with two stops written per 64 bytes without a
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

PlainLines countPlainLinesNarrow(const char* data, std::uint32_t start, std::uint32_t end,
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

// The scans one byte at a time.

bool isStop(const char* data, std::uint32_t p) {
  const char c = data[p];
  return c == kCr || c == '\0' || c == kEndOfFileByte ||
         (c == kLf && !(p > 0 && data[p - 1] == kCr));
}

std::uint32_t* scanStopsBytes(const char* data, std::uint32_t from, std::uint32_t to,
                              std::uint32_t* out) {
  for (std::uint32_t p = from; p < to; ++p) {
    if (isStop(data, p)) *out++ = p;
  }
  return out;
}

PlainLines countPlainLinesBytes(const char* data, std::uint32_t start, std::uint32_t end,
                                std::uint64_t most) {
  PlainLines found;
  if (end - start < 64) return found;
  const std::uint32_t stop = std::min(start + (end - start) / 64 * 64, end - 2);
  std::uint32_t withoutCr = 0;  // whole blocks without a CR since the last CR
  bool crInBlock = false;
  for (std::uint32_t p = start; p < stop; ++p) {
    if (data[p] == kCr) {
      crInBlock = true;
      found.lastCr = p;
      if (++found.count == most) break;
    } else if (p == start ? isLineByte(data[p]) : isStop(data, p)) {
      break;
    }
    if ((p - start) % 64 == 63) {
      withoutCr = crInBlock ? 0 : withoutCr + 1;
      crInBlock = false;
      if (withoutCr >= kMostBlocksWithoutCr) break;
    }
  }
  return found;
}

}  // namespace

ScanWidth widestScan() {
#if TAGSPIN_HAS_AVX2_SCAN
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi")) {
    return ScanWidth::kWide;
  }
#endif
  return ScanWidth::kNarrow;
}

std::uint32_t* scanStops(ScanWidth width, const char* data, std::uint32_t from, std::uint32_t to,
                         std::uint32_t* out) {
  if (width == ScanWidth::kBytes) return scanStopsBytes(data, from, to, out);
  // The vector scans look at whole 64-byte blocks; a last, shorter one goes through a copy.
  const std::uint32_t whole = from + (to - from) / 64 * 64;
  const bool afterCr = from > 0 && data[from - 1] == kCr;
  std::uint32_t* last =
#if TAGSPIN_HAS_AVX2_SCAN
      width == ScanWidth::kWide ? scanStopsAvx2(data, from, whole, afterCr, out) :
#endif
                                scanStopsNarrow(data, from, whole, afterCr, out);
  if (whole < to) {
    char tail[64] = {};
    std::copy(data + whole, data + to, tail);
    StopBits bits = stopBits64(tail, whole > 0 && data[whole - 1] == kCr);
    for (std::uint64_t mask = bits.stops & below(to - whole); mask != 0; mask &= mask - 1) {
      *last++ = whole + static_cast<std::uint32_t>(__builtin_ctzll(mask));
    }
  }
  return last;
}

PlainLines countPlainLines(ScanWidth width, const char* data, std::uint32_t start,
                           std::uint32_t end, std::uint64_t most) {
  switch (width) {
    case ScanWidth::kBytes:
      return countPlainLinesBytes(data, start, end, most);
#if TAGSPIN_HAS_AVX2_SCAN
    case ScanWidth::kWide:
      return countPlainLinesAvx2(data, start, end, most);
#endif
    default:
      return countPlainLinesNarrow(data, start, end, most);
  }
}

}  // namespace tagspin
