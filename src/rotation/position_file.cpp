#include "rotation/position_file.h"

#include "io/number_text.h"
#include "rotation/walk_note.h"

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
  s.positionNote.clear();
  if (!files.fileIsPresent(kPositionFileName)) {
    s.linePosition = 1;
    return;
  }
  files.openTextFile(1, kPositionFileName, OpenMode::kInput);
  // No end test first: a file without any line fails here with 62, by design.
  files.readFileLine(1, s.positionText);
  try {
    s.linePosition = linePositionFrom(s.positionText);
  } catch (RunError& error) {
    // A number that does not fit is the position file's failure.
    error.concerning(files.fileOf(1));
    throw;
  }
  // Read from the file just read, so the note is the one written with this position.
  s.positionNote = files.userAttribute(1, kWalkNoteAttribute, kMostWalkNoteBytes);
  files.closeAllFiles();
}

void writeLinePosition(const RunState& s, FileTable& files) {
  files.closeAllFiles();
  // The text is ready before the file is opened, so only the write itself can fail while the
  // new file is open.
  const std::string line = positionLineFor(s.linePosition);
  files.openTextFile(1, kPositionFileName, OpenMode::kOutput);
  // The note goes in place with the position it serves, or not at all.
  if (!s.walkNote.empty()) files.setUserAttribute(1, kWalkNoteAttribute, s.walkNote);
  files.writeFileLine(1, line);
  files.closeAllFiles();
}

}  // namespace tagspin
