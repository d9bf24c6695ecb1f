#include "errors/error_report.h"

#include "errors/error_messages.h"
#include "io/number_text.h"

namespace tagspin {

void reportError(Run& run, int16_t number) {
  RunState& s = run.state;
  s.errorNumber = number;
  lookupErrorMessage(number, s.errorMessage);
  Console& console = run.console;
  console.clearScreen();
  console.placeCursor(12, 12);
  console.writeText("Execution Error #");
  console.writeText(integerText(number) + " ");
  console.writeText(" ");
  console.writeLine(s.errorMessage);
}

}  // namespace tagspin
