#include "rotation/line_selection.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "io/line_reader.h"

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

}  // namespace

void walkTrail(LineReader& trail, float& lineCounter, float linePosition,
               std::string& selectedLine) {
  // The steps for each line: add 1 to the counter; leave at the end of the
  // file; read the line; leave when the counter exceeds the position; leave
  // at the end of the file. Runs of ordinary lines within the position are
  // passed over in bulk with the counter set as the steps would leave it, the
  // rest one line at a time. Lines are only passed over; the reader keeps the
  // latest non-empty one, which becomes the selected line.
  lineCounter += 1.0f;
  if (!trail.atEnd()) {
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
  trail.takePassedLine(selectedLine);
}

void selectLine(RunState& s, FileTable& files) {
  s.lastFileName = s.trailTextFileName;
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  // The walk asks the reader directly, the slot looked up once.
  LineReader& trail = files.lineReader(1);
  walkTrail(trail, s.lineCounter, s.linePosition, s.selectedLine);
  if (trail.atEnd()) s.linePosition = 0;
  files.closeAllFiles();
}

void writeSayFile(RunState& s, FileTable& files) {
  s.lastFileName = s.sayFileName;
  files.openTextFile(1, s.sayFileName, OpenMode::kOutput);
  files.writeFileLine(1, s.selectedLine);
  files.closeAllFiles();
}

}  // namespace tagspin
