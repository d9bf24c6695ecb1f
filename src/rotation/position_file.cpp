#include "rotation/position_file.h"

#include "io/number_text.h"

namespace tagspin {

float linePositionFrom(std::string_view positionText) {
  return storeSingle(parseNumber(positionText));
}

std::string positionLineFor(float linePosition) {
  return trimLeadingBlanks(numberText(addSingle(linePosition, 1.0f)));
}

void readLinePosition(Run& run) {
  RunState& s = run.state;
  run.files.closeAllFiles();
  s.lastFileName = kPositionFileName;
  if (!run.files.fileIsPresent(kPositionFileName)) {
    s.linePosition = 1;
    return;
  }
  run.files.openTextFile(1, kPositionFileName, OpenMode::kInput);
  // No end test first: a file without any line fails here with 62, by design.
  run.files.readFileLine(1, s.positionText);
  s.linePosition = linePositionFrom(s.positionText);
  run.files.closeAllFiles();
}

void writeLinePosition(Run& run) {
  run.files.closeAllFiles();
  // The text is ready before the file is opened, so only the write itself can fail while the
  // new file is open.
  const std::string line = positionLineFor(run.state.linePosition);
  run.files.openTextFile(1, kPositionFileName, OpenMode::kOutput);
  run.files.writeFileLine(1, line);
  run.files.closeAllFiles();
}

}  // namespace tagspin
