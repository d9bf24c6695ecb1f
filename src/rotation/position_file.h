// The position file TAGSPIN.LIN: which line the next run selects.
#pragma once

#include "run/run.h"

namespace tagspin {

// Sets the line position from the first line of TAGSPIN.LIN, or to 1 when there is none.
void readLinePosition(Run& run);

// Replaces TAGSPIN.LIN with one line: the line position + 1.
void writeLinePosition(Run& run);

}  // namespace tagspin
