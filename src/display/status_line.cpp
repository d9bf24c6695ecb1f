#include "display/status_line.h"

#include <cmath>

#include "io/number_text.h"

namespace tagspin {

namespace {

constexpr size_t kStatusLineLength = 79;
constexpr std::string_view kHead = "SRV>:";
constexpr size_t kFillBlanks = 25;

static_assert(kAttributionText.size() == 28 && kAttributionText.front() == ' ');

}  // namespace

std::string composeStatusLine(float linePosition, std::string_view trailTextFileName) {
  std::string line;
  line.reserve(80 + trailTextFileName.size());
  line += kHead;
  line += kProgramNameAndVersion;
  line += ' ';  // the program field ends in a blank
  line += ' ';
  line += '#';
  line += trimLeadingBlanks(numberText(linePosition));
  line += ' ';
  line += trailTextFileName;
  line += kAttributionText;
  line.append(kFillBlanks, ' ');
  line.resize(kStatusLineLength, ' ');
  return line;
}

void saveCursor(RunState& state, const Console& console) {
  state.savedCursorColumn = console.cursorColumn();
  state.savedCursorRow = console.cursorRow();
  // A start on the text area's last row (24 of 25), where the status line will be written,
  // comes back on the row below it, which the run's two lines never touch.
  if (state.savedCursorRow == console.rows() - 1) {
    state.savedCursorRow = static_cast<float>(console.rows());
  }
}

void showStatusLine(RunState& state, Console& console) {
  state.statusLineText = composeStatusLine(state.linePosition, state.trailTextFileName);
  const int textAreaRows = console.rows() - 1;
  const int statusRows = console.rowsTaken(state.statusLineText);
  const int selectedRows = console.rowsTaken(state.selectedLine);
  // A window too narrow for the status line and too low for both lines and the row the last
  // line end scrolls in (20 by 5, 30 by 5) would lose the status line's first rows off the
  // top: the lines are written down to the text area's last row instead, or the selected line
  // on the bottom row, without that line end. Where the status line fits one row, the lines
  // go as on the standard screen.
  const bool narrow = statusRows > 1;
  if (narrow && statusRows + selectedRows == textAreaRows) {
    console.placeCursor(1, 1);
    console.writeLine(state.statusLineText);
    console.writeText(state.selectedLine);
    return;
  }
  if (narrow && statusRows == textAreaRows && selectedRows == 1) {
    console.placeCursor(1, 1);
    console.writeText(state.statusLineText);
    console.placeCursor(console.rows(), 1);
    console.writeText(state.selectedLine);
    return;
  }
  console.placeCursor(textAreaRows, 1);
  console.writeLine(state.statusLineText);
  console.writeLine(state.selectedLine);
}

void restoreCursor(const RunState& state, Console& console) {
  // A whole row and column of the screen, to the nearest (ties to even) as the run's numbers
  // round; a terminal of more than 32767 rows or columns has them beyond the 16-bit range.
  const int row = static_cast<int>(std::lrintf(state.savedCursorRow));
  const int column = static_cast<int>(std::lrintf(state.savedCursorColumn));
  console.placeCursor(row, column);
}

}  // namespace tagspin
