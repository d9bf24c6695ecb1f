// Reading the lines of a text file: CR LF or a lone CR ends a line, a lone LF
// stays in it (and keeps a CR right after it), NUL is dropped, and 0x1A ends
// the readable data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "host/files/file_system.h"
#include "io/line_scan.h"

namespace tagspin {

// The longest line a read gives whole; a longer one fails.
inline constexpr std::size_t kMaxLineLength = 32766;

// So many NULs one after another within a line fail the read as a line too long does: an
// endless source of them (/dev/zero) would otherwise be dropped from forever.
inline constexpr std::uint64_t kMostDroppedNuls = 64 * 1024 * 1024;

class LineReader {
 public:
  explicit LineReader(std::unique_ptr<host::InputFile> file);

  // Reads the next line, without its line end, into line. Raises RunError 62
  // when no byte is left, 5 for a line longer than kMaxLineLength or one holding
  // kMostDroppedNuls NULs in a row, 14 when no
  // memory is left for it, and the read error of the host otherwise.
  void readLine(std::string& line);

  // Reads the next line exactly as readLine does, with the same failures, but
  // hands out only whether it was non-empty. The latest non-empty line passed
  // over stays available to takePassedLine; no other line is copied anywhere.
  bool passLine();

  // Passes over up to most lines exactly as that many passLine calls would,
  // but only lines that can neither fail nor need the host: ended by a CR
  // with the bytes after it at hand, no NUL, no 0x1A, no LF but one right
  // after a CR, not too long; and only while the end test after each stays
  // false. Gives how many it passed: 0 when the next line is none of those,
  // fewer than most when one comes up. Reads nothing from the host.
  std::uint64_t passPlainLines(std::uint64_t most);

  // Moves the latest non-empty line that passLine went over into line, and
  // forgets it; line is left as it is when there was none.
  void takePassedLine(std::string& line);

  // True once nothing readable is left; reads nothing away.
  bool atEnd();

  // Where in the file the next byte to be read lies: between lines, where the next line begins.
  std::uint64_t offset() const { return bufferOffset_ + begin_ + (begin_ > 0 ? holeRest_ : 0); }

  // Where the latest non-empty line that passLine went over (and takePassedLine has not
  // taken) begins in the file, and its length as read; false when there is none.
  bool passedLinePlace(std::uint64_t* offset, std::uint32_t* length) const;

  // Reads on from offset as from a line's start, with nothing passed over: true when the host
  // put the file there and, unless offset is 0, the byte before it is a CR or an LF (a line
  // end's last byte). False leaves the reader of no further use. Raises RunError as a read
  // does.
  bool restartAt(std::uint64_t offset);

  // The host's file being read, for what the host tells about it besides its bytes (its stamp,
  // its owner, its walk note's side); reading or seeking it directly leaves the reader astray.
  host::InputFile& hostFile() { return *file_; }

 private:
  bool fill();  // false at the end of the data
  bool atEndFromHost();
  bool passLineSlowly();
  void scanAhead();
  void append(std::string& line, const char* data, std::size_t n);
  // Passes over the NULs from the one just taken on, adds them to *nuls (those in a row so far)
  // and fails the line once they reach kMostDroppedNuls.
  __attribute__((noinline)) void dropNuls(std::uint64_t* nuls);
  void holdPassedLine();

  static constexpr std::uint32_t kNoStop = UINT32_MAX;

  std::unique_ptr<host::InputFile> file_;
  // Page-aligned: the host's copy into a buffer that is not can take several times as long.
  static constexpr std::size_t kBufferAlignment = 4096;
  struct AlignedDelete {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kBufferAlignment}); }
  };
  std::unique_ptr<char[], AlignedDelete> storage_;  // made at the first read
  const char* buffer_ = nullptr;                    // storage_, once there
  std::uint64_t bufferOffset_ = 0;  // where in the file the buffer's first byte lies
  std::uint32_t begin_ = 0;
  std::uint32_t end_ = 0;
  // When the buffer holds the one NUL that stands for a hole: the hole's other bytes, which lie
  // behind it in the file. 0 otherwise.
  std::uint64_t holeRest_ = 0;
  bool dataEnded_ = false;
  bool endReached_ = false;
  // Where the CRs, NULs, end-of-file bytes and LFs not after a CR lie in the
  // scanned part of the buffer, in order and ended by kNoStop: passing over a line takes the next
  // one instead of scanning from the line's start, so no pass waits for the one before.
  std::unique_ptr<std::uint32_t[]> stops_;
  std::uint32_t next_ = 0;     // the first stop not yet passed
  std::uint32_t scanned_ = 0;  // the stops cover the buffer up to here
  ScanWidth scan_;
  // The latest non-empty line passed over: while it still lies in the buffer
  // only its place is noted, and it is copied out just before a refill.
  enum class Passed { kNone, kInBuffer, kHeld } passed_ = Passed::kNone;
  std::uint32_t passedBegin_ = 0;
  std::uint32_t passedLength_ = 0;
  std::uint64_t heldOffset_ = 0;  // where in the file the held line begins
  std::string held_;
  std::string scratch_;
};

inline bool LineReader::atEnd() {
  if (endReached_) return true;
  if (begin_ < end_ && buffer_[begin_] != kEndOfFileByte) return false;
  return atEndFromHost();
}

inline bool LineReader::passLine() {
  // The common line: ordinary bytes up to a CR that is not the buffer's last
  // byte. With no LF in the line the CR cannot follow a kept LF, so it ends the line.
  std::uint32_t stop = stops_[next_];
  // Stops behind the line start, which readLine went past, are passed by;
  // kNoStop, the greatest offset, ends the search.
  while (stop < begin_) stop = stops_[++next_];
  if (stop == kNoStop) return passLineSlowly();
  const char* data = buffer_;
  std::uint32_t length = stop - begin_;
  if (endReached_ || data[stop] != '\r' || end_ - stop < 2 || length > kMaxLineLength) {
    return passLineSlowly();
  }
  if (length != 0) {
    passed_ = Passed::kInBuffer;
    passedBegin_ = begin_;
    passedLength_ = length;
  }
  ++next_;
  char after = data[stop + 1];
  begin_ = stop + 1 + (after == '\n');
  if (after == kEndOfFileByte) endReached_ = true;
  return length != 0;
}

}  // namespace tagspin
