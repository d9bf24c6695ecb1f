#include "rotation/line_selection.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

#include "base/run_error.h"
#include "io/line_reader.h"
#include "rotation/walk_note.h"

namespace tagspin {
namespace {

// How many lines from here, the first with the counter as it stands, the
// walk passes without the counter exceeding the position. 0 when the
// counter is no whole number in steps of 1 (only a counter set from outside
// is) or already exceeds the position: those lines go one by one.
std::uint64_t linesWithinPosition(float counter, float position) {
  if (!(counter > -kLineCounterCeiling && counter <= kLineCounterCeiling) ||
      counter != std::trunc(counter) || counter > position) {
    return 0;
  }
  // No counter exceeds a position from the ceiling on, nor one that is no number.
  if (!(position < kLineCounterCeiling)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(position)) -
                                    static_cast<std::int64_t>(counter) + 1);
}

// The counter after `steps` more additions of 1 to a whole number within the ceiling.
float counterAfter(float counter, std::uint64_t steps) {
  double exact = static_cast<double>(counter) + static_cast<double>(steps);
  return exact >= kLineCounterCeiling ? kLineCounterCeiling : static_cast<float>(exact);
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

}  // namespace

WalkEnd walkFromLineOne(LineReader& trail, RunState& s) {
  s.lineCounter += 1.0f;
  if (!trail.atEnd()) walkLines(trail, s.lineCounter, s.linePosition);
  return endOfWalk(trail, s.selectedLine);
}

void selectLine(RunState& s, FileTable& files) {
  s.lastFileName = s.trailTextFileName;
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  const WalkStart start = findWalkStart(s, files.lineReader(1).hostFile());
  WalkEnd end;
  try {
    // The walk asks the reader directly, the slot looked up once.
    if (!start.note || !walkFromNote(files.lineReader(1), *start.note, s, &end)) {
      if (start.note && !files.lineReader(1).restartAt(0)) {
        files.closeFile(1);
        files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
      }
      end = walkFromLineOne(files.lineReader(1), s);
    }
  } catch (RunError& error) {
    // What the reader raises concerns the trail text file.
    error.concerning(files.fileOf(1));
    throw;
  }
  if (end.atEnd) s.linePosition = 0;
  rememberWalkEnd(s, start, end);
  files.closeAllFiles();
}

void writeSayFile(RunState& s, FileTable& files) {
  s.lastFileName = s.sayFileName;
  files.openTextFile(1, s.sayFileName, OpenMode::kOutput);
  files.writeFileLine(1, s.selectedLine);
  files.closeAllFiles();
}

}  // namespace tagspin
