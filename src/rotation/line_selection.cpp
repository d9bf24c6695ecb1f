#include "rotation/line_selection.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "base/run_error.h"
#include "io/line_reader.h"
#include "rotation/position_file.h"
#include "rotation/walk_note.h"

namespace tagspin {
namespace {

// From here on the counter no longer grows: 16,777,216 + 1 rounds back to it.
constexpr float kCounterCeiling = 16777216.0f;

// How many lines from here, the first with the counter as it stands, the
// walk passes without the counter exceeding the position. 0 when the
// counter is no whole number in steps of 1 (only a counter set from outside
// is) or already exceeds the position: those lines go one by one.
std::uint64_t linesWithinPosition(float counter, float position) {
  if (!(counter > -kCounterCeiling && counter <= kCounterCeiling) ||
      counter != std::trunc(counter) || counter > position) {
    return 0;
  }
  // No counter exceeds a position from the ceiling on, nor one that is no number.
  if (!(position < kCounterCeiling)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(position)) -
                                    static_cast<std::int64_t>(counter) + 1);
}

// The counter after `steps` more additions of 1 to a whole number within the ceiling.
float counterAfter(float counter, std::uint64_t steps) {
  double exact = static_cast<double>(counter) + static_cast<double>(steps);
  return exact >= kCounterCeiling ? kCounterCeiling : static_cast<float>(exact);
}

// The walk's steps from the read of a line on, the counter already up for it and the file not
// at its end: read the line; leave when the counter exceeds the position; leave at the end of
// the file; add 1 to the counter; again. Runs of ordinary lines within the position are passed
// over in bulk with the counter set as the steps would leave it, the rest one line at a time.
// Lines are only passed over; the reader keeps the latest non-empty one.
void walkLines(LineReader& trail, float& lineCounter, float linePosition) {
  for (;;) {
    std::uint64_t within = linesWithinPosition(lineCounter, linePosition);
    std::uint64_t passed = within > 0 ? trail.passPlainLines(within) : 0;
    if (passed > 0) {
      lineCounter = counterAfter(lineCounter, passed - 1);
    } else {
      trail.passLine();
      // Single precision on purpose: from 16,777,216 on the counter stops growing.
      if (lineCounter > linePosition) break;
    }
    if (trail.atEnd()) break;
    lineCounter += 1.0f;
  }
}

// Where a walk ended, as the note for the next run needs it.
struct WalkEnd {
  bool atEnd = false;
  std::uint64_t offset = 0;
  bool selected = false;
  std::uint64_t selectedOffset = 0;
  std::uint32_t selectedLength = 0;
};

// Where the walk just taken ended; selected receives the latest non-empty line it passed, if
// any.
WalkEnd endOfWalk(LineReader& trail, std::string& selected) {
  WalkEnd end;
  end.selected = trail.passedLinePlace(&end.selectedOffset, &end.selectedLength);
  trail.takePassedLine(selected);
  end.atEnd = trail.atEnd();
  end.offset = trail.offset();
  return end;
}

// The walk from line 1, as walkTrail; fails as reading does.
WalkEnd walkFromLineOne(LineReader& trail, RunState& s) {
  s.lineCounter += 1.0f;
  if (!trail.atEnd()) walkLines(trail, s.lineCounter, s.linePosition);
  return endOfWalk(trail, s.selectedLine);
}

// The same walk taken up where the note says the walk from line 1 passes: after the line
// before the note's offset was read, with the note's counter, before the test of the counter
// against the position. The line to repeat when no non-empty line follows is read again where
// the note says. False, with s as it was and the reader of no further use, when the file does
// not bear the note out or anything fails: the walk from line 1 then meets the same failure at
// the same line.
bool walkFromNote(LineReader& trail, const WalkNote& note, RunState& s, WalkEnd* end) {
  try {
    if (!trail.restartAt(note.offset)) return false;
    float counter = note.counter;
    if (!(counter > s.linePosition) && !trail.atEnd()) {
      counter += 1.0f;
      walkLines(trail, counter, s.linePosition);
    }
    std::string selected;
    WalkEnd out = endOfWalk(trail, selected);
    if (!out.selected && note.selected) {
      if (!trail.restartAt(note.selectedOffset)) return false;
      trail.readLine(selected);
      if (selected.size() != note.selectedLength) return false;
      out.selected = true;
      out.selectedOffset = note.selectedOffset;
      out.selectedLength = note.selectedLength;
    }
    s.lineCounter = counter;
    if (out.selected) s.selectedLine.swap(selected);
    *end = out;
    return true;
  } catch (const RunError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The note the last run left, when it describes this walk: the same position, the same name,
// the same file with the same size and times. nullopt for any other.
std::optional<WalkNote> noteForThisWalk(const RunState& s, const host::FileStamp& stamp) {
  if (s.positionNote.empty()) return std::nullopt;
  try {
    std::optional<WalkNote> note = walkNoteFrom(s.positionNote);
    if (note &&
        std::bit_cast<std::uint32_t>(note->position) ==
            std::bit_cast<std::uint32_t>(s.linePosition) &&
        note->trailName == s.trailTextFileName && note->trail == stamp) {
      return note;
    }
  } catch (const std::bad_alloc&) {
    // No room to look at it: as if there were none.
  }
  return std::nullopt;
}

// The note for the position file this run writes: where this walk ended, for the position the
// next run reads. Empty when no note can be made.
std::string nextNote(const RunState& s, const host::FileStamp& stamp, const WalkEnd& end) {
  try {
    WalkNote note;
    note.trail = stamp;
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
    if (text.size() > kMostWalkNoteBytes || !walkNoteFrom(text)) return std::string();
    return text;
  } catch (const RunError&) {
    return std::string();  // a position too large to write: the write fails, not the note
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

}  // namespace

void walkTrail(LineReader& trail, float& lineCounter, float linePosition,
               std::string& selectedLine) {
  lineCounter += 1.0f;
  if (!trail.atEnd()) walkLines(trail, lineCounter, linePosition);
  trail.takePassedLine(selectedLine);
}

void selectLine(RunState& s, FileTable& files) {
  s.lastFileName = s.trailTextFileName;
  s.walkNote.clear();
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  // A note describes the run's own walk, from line 1 with the counter at 1. The clock is read
  // before the stamp is taken, so a change of the file after the stamp bears a later time than
  // one a second before the clock.
  const bool fromLineOne = s.lineCounter == 1;
  host::Timestamp now;
  const bool clocked = fromLineOne && files.hostTime(&now);
  host::FileStamp stamp;
  const bool stamped =
      fromLineOne && files.lineReader(1).hostFile().stamp(&stamp) == 0 && stamp.plainFile;
  WalkEnd end;
  bool resumed = false;
  if (stamped) {
    if (std::optional<WalkNote> note = noteForThisWalk(s, stamp)) {
      resumed = walkFromNote(files.lineReader(1), *note, s, &end);
      if (!resumed && !files.lineReader(1).restartAt(0)) {
        files.closeFile(1);
        files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
      }
    }
  }
  // The walk asks the reader directly, the slot looked up once.
  if (!resumed) end = walkFromLineOne(files.lineReader(1), s);
  if (end.atEnd) {
    s.linePosition = 0;
  } else if (stamped && clocked && changedLongEnoughAgo(stamp.changed, now)) {
    s.walkNote = nextNote(s, stamp, end);
  }
  files.closeAllFiles();
}

void writeSayFile(RunState& s, FileTable& files) {
  s.lastFileName = s.sayFileName;
  files.openTextFile(1, s.sayFileName, OpenMode::kOutput);
  files.writeFileLine(1, s.selectedLine);
  files.closeAllFiles();
}

}  // namespace tagspin
