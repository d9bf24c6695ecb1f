// The run's own screen output: the cursor noted at the start and put back at the end, and
// the status line with the selected line shown at the foot of the text area.
#pragma once

#include <string>
#include <string_view>

#include "base/run_state.h"
#include "io/console.h"

namespace tagspin {

// The program's name and version as the status line shows them.
inline constexpr std::string_view kProgramNameAndVersion = "Tagspin V2.13A";

// The fixed attribution field of the status line: 28 characters, a blank first.
inline constexpr std::string_view kAttributionText = " Tagspin - rotating taglines";

// The status line for this line position and trail text file name: exactly 79 characters.
std::string composeStatusLine(float linePosition, std::string_view trailTextFileName);

// Notes the console's cursor in the run's record; a cursor on the text area's last row is
// noted as the row below it.
void saveCursor(RunState& state, const Console& console);

// Writes the status line and the selected line from the text area's last row, so they end
// up on the two rows above it; keeps the status line in the run's record.
void showStatusLine(RunState& state, Console& console);

// Puts the cursor back where saveCursor noted it; raises what placeCursor raises.
void restoreCursor(const RunState& state, Console& console);

}  // namespace tagspin
