#include "rotation/walk_note.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "base/run_error.h"
#include "base/run_state.h"
#include "host/files/walk_note_host.h"
#include "io/line_reader.h"
#include "rotation/position_file.h"

namespace tagspin {
namespace {

constexpr std::string_view kHeader = "tagspin-walk 1";
constexpr std::string_view kCheckField = " check=";
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// FNV-1a, 64 bits: enough to tell a note that was altered or cut short from one that was not.
std::uint64_t checkSum(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

template <typename Number>
void appendNumber(std::string& out, Number value, int base = 10) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, base);
  (void)error;  // 24 characters hold any 64-bit number
  out.append(digits, end);
}

// The bits of a single-precision value as 8 hexadecimal digits: the value exactly.
void appendBits(std::string& out, float value) {
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789abcdef"[(bits >> shift) & 0xF];
}

void appendTime(std::string& out, const host::Timestamp& t) {
  appendNumber(out, t.seconds);
  out += '.';
  std::string nanoseconds;
  appendNumber(nanoseconds, t.nanoseconds);
  out.append(9 - std::min<std::size_t>(9, nanoseconds.size()), '0');
  out += nanoseconds;
}

// Reads the fields of a note from the front of a text; each call fails (false) rather than
// read past the text's end or take a number too large for its field.
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}
  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  template <typename Number>
  bool number(Number* value, int base = 10) {
    auto [end, error] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), *value, base);
    if (error != std::errc()) return false;
    rest_.remove_prefix(static_cast<std::size_t>(end - rest_.data()));
    return true;
  }
  bool bits(float* value) {
    std::uint32_t bits = 0;
    if (!number(&bits, 16)) return false;
    *value = std::bit_cast<float>(bits);
    return true;
  }
  bool time(host::Timestamp* t) {
    return number(&t->seconds) && literal(".") && number(&t->nanoseconds) && t->nanoseconds >= 0 &&
           t->nanoseconds < kNanosecondsPerSecond;
  }
  bool bytes(std::size_t n, std::string* out) {
    if (rest_.size() < n) return false;
    out->assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view rest_;
};

// Whether the parts of a note can belong to one walk from line 1 that has not reached the end.
bool partsFit(const WalkNote& n) {
  // The counter after at least one line: a whole number from 2 to the ceiling.
  if (!(n.counter >= 2.0f && n.counter <= kLineCounterCeiling) ||
      n.counter != std::trunc(n.counter)) {
    return false;
  }
  if (!std::isfinite(n.position) || !n.trail.plainFile || n.trailName.empty()) return false;
  // Every line takes a byte at least, and something readable follows the offset.
  if (n.offset < static_cast<std::uint64_t>(n.counter) - 1 || n.offset >= n.trail.size) {
    return false;
  }
  // The walk passed every line before the last one read without stopping: their counters,
  // up to the note's counter - 1, were within the position.
  if (n.counter > 2.0f && !(n.counter - 1.0f <= n.position)) return false;
  if (n.selected) {
    // A line that was read whole, ended by a line end before the offset.
    if (n.selectedLength == 0 || n.selectedLength > kMaxLineLength ||
        n.selectedOffset >= n.offset || n.offset - n.selectedOffset <= n.selectedLength) {
      return false;
    }
  } else if (n.selectedOffset != 0 || n.selectedLength != 0) {
    return false;
  }
  return true;
}

}  // namespace

std::string walkNoteText(const WalkNote& note) {
  std::string out(kHeader);
  out += " device=";
  appendNumber(out, note.trail.device);
  out += " inode=";
  appendNumber(out, note.trail.inode);
  out += " size=";
  appendNumber(out, note.trail.size);
  out += " modified=";
  appendTime(out, note.trail.modified);
  out += " changed=";
  appendTime(out, note.trail.changed);
  out += " position=";
  appendBits(out, note.position);
  out += " offset=";
  appendNumber(out, note.offset);
  out += " counter=";
  appendBits(out, note.counter);
  out += " selected=";
  if (note.selected) {
    appendNumber(out, note.selectedOffset);
    out += '+';
    appendNumber(out, note.selectedLength);
  } else {
    out += "none";
  }
  out += " name=";
  appendNumber(out, note.trailName.size());
  out += ':';
  out += note.trailName;
  out += kCheckField;
  appendNumber(out, checkSum(out), 16);
  return out;
}

std::optional<WalkNote> walkNoteFrom(std::string_view text) {
  const std::size_t checkAt = text.rfind(kCheckField);
  if (checkAt == std::string_view::npos || text.size() > kMostWalkNoteBytes) return std::nullopt;
  Fields check(text.substr(checkAt + kCheckField.size()));
  std::uint64_t sum = 0;
  if (!check.number(&sum, 16) || sum != checkSum(text.substr(0, checkAt + kCheckField.size())))
    return std::nullopt;

  WalkNote n;
  n.trail.plainFile = true;
  std::size_t nameLength = 0;
  Fields f(text.substr(0, checkAt));
  bool read = f.literal(kHeader) && f.literal(" device=") && f.number(&n.trail.device) &&
              f.literal(" inode=") && f.number(&n.trail.inode) && f.literal(" size=") &&
              f.number(&n.trail.size) && f.literal(" modified=") && f.time(&n.trail.modified) &&
              f.literal(" changed=") && f.time(&n.trail.changed) && f.literal(" position=") &&
              f.bits(&n.position) && f.literal(" offset=") && f.number(&n.offset) &&
              f.literal(" counter=") && f.bits(&n.counter) && f.literal(" selected=");
  if (read && !f.literal("none")) {
    read = f.number(&n.selectedOffset) && f.literal("+") && f.number(&n.selectedLength);
    n.selected = true;
  }
  read = read && f.literal(" name=") && f.number(&nameLength) && f.literal(":") &&
         nameLength < kMostWalkNoteBytes && f.bytes(nameLength, &n.trailName);
  // Only the text this note is written as stands for it: no other spelling of a number, and
  // nothing before the check sum or after it.
  if (!read || !partsFit(n) || walkNoteText(n) != text) return std::nullopt;
  return n;
}

bool changedLongEnoughAgo(const host::Timestamp& changed, const host::Timestamp& now) {
  if (changed.seconds >= std::numeric_limits<std::int64_t>::max() - 1) return false;
  const std::int64_t second = changed.seconds + 1;
  return now.seconds > second || (now.seconds == second && now.nanoseconds >= changed.nanoseconds);
}

WalkStart findWalkStart(const RunState& s, host::InputFile& trail) {
  WalkStart start;
  if (s.lineCounter != 1) return start;
  host::Timestamp now;
  const bool clocked = host::walkNoteSide(trail).now(&now) == 0;
  if (trail.stamp(&start.trail) != 0 || !start.trail.plainFile) {
    return start;
  }
  start.rememberable = clocked && changedLongEnoughAgo(start.trail.changed, now);
  if (s.positionNote.empty()) return start;
  try {
    std::optional<WalkNote> note = walkNoteFrom(s.positionNote);
    if (note &&
        std::bit_cast<std::uint32_t>(note->position) ==
            std::bit_cast<std::uint32_t>(s.linePosition) &&
        note->trailName == s.trailTextFileName && note->trail == start.trail) {
      start.note = std::move(note);
    }
  } catch (const std::bad_alloc&) {
    // No room to look at it: as if there were none.
  }
  return start;
}

void rememberWalkEnd(RunState& s, const WalkStart& start, const WalkEnd& end) {
  s.walkNote.clear();
  if (!start.rememberable || end.atEnd) return;
  try {
    WalkNote note;
    note.trail = start.trail;
    note.trailName = s.trailTextFileName;
    // The position as the next run reads it back from the text written for it.
    note.position = linePositionFrom(positionLineFor(s.linePosition));
    note.offset = end.offset;
    note.counter = s.lineCounter;
    note.selected = end.selected;
    note.selectedOffset = end.selected ? end.selectedOffset : 0;
    note.selectedLength = end.selected ? end.selectedLength : 0;
    std::string text = walkNoteText(note);
    // A note that would not be taken is none.
    if (text.size() <= kMostWalkNoteBytes && walkNoteFrom(text)) s.walkNote = std::move(text);
  } catch (const RunError&) {
    // A position too large to write: the write fails, not the note.
  } catch (const std::bad_alloc&) {
    // No room for a note: the next run walks from line 1.
  }
}

}  // namespace tagspin
