#include "rotation/position_file.h"

#include "io/number_text.h"

namespace tagspin {

float linePositionFrom(std::string_view positionText) {
  return storeSingle(parseNumber(positionText));
}

std::string positionLineFor(float linePosition) {
  return trimLeadingBlanks(numberText(addSingle(linePosition, 1.0f)));
}

void readLinePosition(RunState& s, FileTable& files) {
  files.closeAllFiles();
  s.lastFileName = kPositionFileName;
  if (!files.fileIsPresent(kPositionFileName)) {
    s.linePosition = 1;
    return;
  }
  files.openTextFile(1, kPositionFileName, OpenMode::kInput);
  // No end test first: a file without any line fails here with 62, by design.
  files.readFileLine(1, s.positionText);
  s.linePosition = linePositionFrom(s.positionText);
  files.closeAllFiles();
}

void writeLinePosition(const RunState& s, FileTable& files) {
  files.closeAllFiles();
  // The text is ready before the file is opened, so only the write itself can fail while the
  // new file is open.
  const std::string line = positionLineFor(s.linePosition);
  files.openTextFile(1, kPositionFileName, OpenMode::kOutput);
  files.writeFileLine(1, line);
  files.closeAllFiles();
}

}  // namespace tagspin
