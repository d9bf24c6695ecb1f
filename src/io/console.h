// The text screen with one cursor: every rule of placing, writing, wrapping and scrolling
// lives here, so it holds without a terminal. A ScreenOutput (the real terminal, or a test's
// recorder) is told what to show; it never decides anything itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen_output.h"

namespace tagspin {

using host::ScreenOutput;

// The console of the run: R rows by C columns, rows 1 to R-1 the text area that scrolls,
// row R never scrolls. Column C+1 is the pending wrap after a glyph in column C.
class Console {
 public:
  // A console of rows by columns (at least 2 by 1) whose cursor stands at startRow,
  // startColumn (clamped to the screen); a start on row R counts as row R-1 and the text
  // area scrolls once before the first write, placement or clearing. out may be null.
  Console(int rows, int columns, int startRow, int startColumn, ScreenOutput* out);

  // The number of rows R.
  int rows() const { return rows_; }
  // The number of columns C.
  int columns() const { return columns_; }

  // The current column; 1 during a pending wrap.
  int16_t cursorColumn() const;
  // The current row; during a pending wrap the row the next glyph would go to.
  int16_t cursorRow() const;

  // Moves to row 1..R, column 1..C; anything else raises RunError(kIllegalFunctionCall)
  // and nothing moves.
  void placeCursor(int row, int column);
  // Blanks all rows; the position becomes row 1, column 1.
  void clearScreen();
  // Writes text at the position, a line end first when it does not fit the rest of the row.
  void writeText(std::string_view text);
  // writeText, then a line end.
  void writeLine(std::string_view text);
  // Sends the bell (byte 7) to standard output.
  void beep();

  // The bytes of row (1..R) as the console holds them, C bytes, blanks where unwritten.
  std::string rowText(int row) const;

 private:
  void show(std::string_view text);
  void blankScreen();
  void settlePendingStartScroll();
  void lineEnd();
  void scroll();
  void put(unsigned char byte);
  void control(unsigned char byte);
  void finishOperation();

  int rows_;
  int columns_;
  int row_;
  int column_;  // columns_ + 1 while a wrap is pending
  bool startScrollPending_ = false;
  std::vector<std::string> cells_;
  ScreenOutput* out_;
};

}  // namespace tagspin
