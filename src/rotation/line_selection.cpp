#include "rotation/line_selection.h"

#include "io/line_reader.h"

namespace tagspin {

void selectLine(Run& run) {
  RunState& s = run.state;
  FileTable& files = run.files;
  s.lastFileName = s.trailTextFileName;
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  // The walk asks the reader directly, the slot looked up once: a pass costs
  // little more than the scan for the line's end. Lines are only passed over;
  // the reader keeps the latest non-empty one, which becomes the selected line.
  LineReader& trail = files.lineReader(1);
  for (;;) {
    // Single precision on purpose: from 16,777,216 on the counter stops growing.
    s.lineCounter += 1.0f;
    if (trail.atEnd()) break;
    trail.passLine();
    if (s.lineCounter > s.linePosition) break;
    if (trail.atEnd()) break;
  }
  trail.takePassedLine(s.selectedLine);
  if (trail.atEnd()) s.linePosition = 0;
  files.closeAllFiles();
}

void writeSayFile(Run& run) {
  RunState& s = run.state;
  s.lastFileName = s.sayFileName;
  run.files.openTextFile(1, s.sayFileName, OpenMode::kOutput);
  run.files.writeFileLine(1, s.selectedLine);
  run.files.closeAllFiles();
}

}  // namespace tagspin
