#include "errors/error_report.h"

#include <algorithm>

#include "errors/error_messages.h"
#include "io/number_text.h"

namespace tagspin {

void reportError(RunState& s, Console& console, int16_t number) {
  s.errorNumber = number;
  lookupErrorMessage(number, s.errorMessage);
  console.clearScreen();
  // Row 12, column 12, or as near as a small terminal allows: a report that cannot be placed
  // would lose the error log record too. On a screen of 12 rows or fewer it starts in the text
  // area's last row, so that a message wrapped to the next row scrolls up with the number
  // instead of standing above it.
  console.placeCursor(std::min(12, console.rows() - 1), std::min(12, console.columns()));
  console.writeText("Execution Error #");
  console.writeText(integerText(number) + " ");
  console.writeText(" ");
  console.writeLine(s.errorMessage);
}

}  // namespace tagspin
