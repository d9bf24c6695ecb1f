// Picking the line of the trail text file and writing it to the say file.
#pragma once

#include <string>

#include "base/run_state.h"
#include "io/text_file.h"
#include "rotation/walk_note.h"

namespace tagspin {

class LineReader;

// Walks the trail text file from line 1 up to the line position, keeps the
// last non-empty line read as the selected line, and sets the line position
// to 0 when the walk ended at the end of the file. Holds two lines at most.
void selectLine(RunState& s, FileTable& files);

// The walk of selectLine from line 1 over an open trail text file: before each line
// s.lineCounter goes up by 1 (in single precision, so it stops growing at 16,777,216); the
// walk ends at the end of the file or after the line with which the counter exceeds
// s.linePosition. s.selectedLine receives the last non-empty line read, if any. Fails as
// reading does, at the same line.
WalkEnd walkFromLineOne(LineReader& trail, RunState& s);

// Writes the selected line and CR LF as the say file's whole content.
void writeSayFile(RunState& s, FileTable& files);

}  // namespace tagspin
