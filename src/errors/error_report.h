// The screen report of a trapped failure: the error number and its message at row 12.
#pragma once

#include <cstdint>

#include "base/run_state.h"
#include "io/console.h"

namespace tagspin {

// Takes number as the error being handled, looks up its message (a number without an entry
// keeps the message of the run's previous error) and shows, on a cleared screen from row 12,
// column 12: "Execution Error #", the number, two blanks and the message, then a line end.
// Raises what the console raises; files that are open stay open.
void reportError(RunState& s, Console& console, int16_t number);

}  // namespace tagspin
