// The position file TAGSPIN.LIN: which line the next run selects.
#pragma once

#include <string>
#include <string_view>

#include "base/run_state.h"
#include "io/text_file.h"

namespace tagspin {

// The one name of the position file, always in the current directory.
inline constexpr std::string_view kPositionFileName = "TAGSPIN.LIN";

// The line position a first line of the position file gives: the number at its start in
// single precision, 0 when there is none. Raises RunError 6 or 13 as parseNumber and storing
// do.
float linePositionFrom(std::string_view positionText);

// The one line the position file receives after a run that leaves the line position so:
// line position + 1 in single precision, in its text form without the sign blank.
// Raises RunError 6 when the sum is too large.
std::string positionLineFor(float linePosition);

// Sets the last file name to TAGSPIN.LIN and the line position from the file's first line,
// or to 1 when the current directory holds no plain file of that name.
void readLinePosition(RunState& s, FileTable& files);

// Replaces TAGSPIN.LIN with one line: the line position + 1. The last file name stays.
void writeLinePosition(const RunState& s, FileTable& files);

}  // namespace tagspin
