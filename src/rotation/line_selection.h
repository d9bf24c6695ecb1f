// Picking the line of the trail text file and writing it to the say file.
#pragma once

#include "run/run.h"

namespace tagspin {

// Walks the trail text file from line 1 up to the line position, keeps the
// last non-empty line read as the selected line, and sets the line position
// to 0 when the walk ended at the end of the file. Holds two lines at most.
void selectLine(Run& run);

// Writes the selected line and CR LF as the say file's whole content.
void writeSayFile(Run& run);

}  // namespace tagspin
