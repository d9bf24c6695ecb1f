#include "rotation/line_selection.h"

#include <utility>

namespace tagspin {

void selectLine(Run& run) {
  RunState& s = run.state;
  FileTable& files = run.files;
  s.lastFileName = s.trailTextFileName;
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  for (;;) {
    // Single precision on purpose: from 16,777,216 on the counter stops growing.
    s.lineCounter += 1.0f;
    if (files.fileAtEnd(1)) break;
    files.readFileLine(1, s.currentLine);
    // The line read is kept by swapping, not copying; the current line is
    // only scratch space for the next read.
    if (!s.currentLine.empty()) std::swap(s.selectedLine, s.currentLine);
    if (s.lineCounter > s.linePosition) break;
    if (files.fileAtEnd(1)) break;
  }
  if (files.fileAtEnd(1)) s.linePosition = 0;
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
