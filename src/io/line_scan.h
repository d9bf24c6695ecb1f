// The scans under the line reader: where in a buffer the bytes that reading must look at lie,
// and how many plain lines follow one another. Each scan comes as a loop over the bytes one at
// a time, which states what it finds, and as vector code, which must find the same, faster.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagspin {

inline constexpr char kEndOfFileByte = 0x1A;

// The bytes that reading must look at: the line ends' CR and LF, NUL and 0x1A.
inline bool isLineByte(char c) {
  return c == '\r' || c == '\n' || c == '\0' || c == kEndOfFileByte;
}

// How a scan looks at the bytes: one at a time, 16 at a time, or 32 at a time.
enum class ScanWidth { kBytes, kNarrow, kWide };

// The widest scan this processor can run.
ScanWidth widestScan();

// Writes to out, in order, the offsets in [from, to) of data's stops (its CRs, NULs, 0x1A
// bytes and LFs not directly after a CR; data[from - 1] counts when from > 0) and returns the
// end of what it wrote. out must have room for to - from + 8 offsets.
std::uint32_t* scanStops(ScanWidth width, const char* data, std::uint32_t from, std::uint32_t to,
                         std::uint32_t* out);

// A stretch of plain lines: how many, and the CR that ends the last.
struct PlainLines {
  std::uint64_t count = 0;
  std::uint32_t lastCr = 0;
};

// The whole 64-byte blocks without a CR after which a count of plain lines stops.
inline constexpr std::uint32_t kMostBlocksWithoutCr = 500;

// Counts the lines from start (a line's first byte) that end in a CR before end - 2, with no
// NUL, 0x1A or LF but one directly after a CR before them, at most most of them (most > 0).
// Only whole 64-byte blocks from start are looked at, and the count also stops after
// kMostBlocksWithoutCr such blocks without a CR (a line perhaps too long).
PlainLines countPlainLines(ScanWidth width, const char* data, std::uint32_t start,
                           std::uint32_t end, std::uint64_t most);

#if defined(__SSE2__)
namespace line_scan_detail {
// Bit i is set when p[i] lies from 0x00 to 0x1A: two operations per 16 bytes.
inline unsigned candidates16(const char* p) {
  const __m128i highest = _mm_set1_epi8(kEndOfFileByte);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
}
}  // namespace line_scan_detail
#endif

// The first byte in [p, end) that reading must look at, or end. Inline: reading a line calls it
// for every piece of the line.
inline const char* findLineByte(ScanWidth width, const char* p, const char* end) {
#if defined(__SSE2__)
  using line_scan_detail::candidates16;
  // Most lines end within 64 bytes: one look at all of them spares the mispredicted loop exit
  // that a line of varying length costs.
  while (width != ScanWidth::kBytes && end - p >= 64) {
    std::uint64_t mask =
        std::uint64_t{candidates16(p)} | std::uint64_t{candidates16(p + 16)} << 16 |
        std::uint64_t{candidates16(p + 32)} << 32 | std::uint64_t{candidates16(p + 48)} << 48;
    for (; mask != 0; mask &= mask - 1) {
      const char* q = p + __builtin_ctzll(mask);
      if (isLineByte(*q)) return q;
    }
    p += 64;
  }
  while (width != ScanWidth::kBytes && end - p >= 16) {
    for (unsigned mask = candidates16(p); mask != 0; mask &= mask - 1) {
      const char* q = p + __builtin_ctz(mask);
      if (isLineByte(*q)) return q;
    }
    p += 16;
  }
#endif
  while (p < end && !isLineByte(*p)) ++p;
  return p;
}

}  // namespace tagspin
