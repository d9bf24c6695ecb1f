// The text screen with one cursor: every rule of placing, writing, wrapping and scrolling
// lives here, so it holds without a terminal. A ScreenOutput (the real terminal, or a test's
// recorder) is told what to show; it never decides anything itself.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/screen_output.h"

namespace tagspin {

using host::ScreenOutput;

// The console of the run: R rows by C columns, rows 1 to R-1 the text area that scrolls,
// row R never scrolls. Column C+1 is the pending wrap after a glyph in column C.
// On a screen that takes UTF-8, a text written in UTF-8 is shown as written: each character
// takes the cells the terminal gives it (two for a wide one, none for a combining mark). Any
// other text is one PC glyph per byte. The console keeps only the rows that hold text, so a
// huge screen costs what is drawn on it.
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
  int cursorColumn() const;
  // The current row; during a pending wrap the row the next glyph would go to.
  int cursorRow() const;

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

  // The rows that writing text from column 1 takes, wrapped as writeText wraps it (a line end
  // in it starts a row; the other controls that move take no cell); at least 1.
  int rowsTaken(std::string_view text) const;

  // Row (1..R) as the console holds it, cell by cell: the PC byte, or the UTF-8 character
  // with its marks, in each of the C cells (nothing for the second cell of a wide character),
  // blanks where unwritten.
  std::string rowText(int row) const;

 private:
  // One cell: the bytes shown there, empty while blank. The second cell of a wide character
  // holds nothing and is marked as taken.
  struct Cell {
    std::string text;
    bool secondHalf = false;
  };
  // The cells of a row up to the last one written; the rest of the row is blank.
  using Row = std::vector<Cell>;

  // Gives standard output the text: its bytes when redirected, the text as shown when it is a
  // terminal that is not drawn on.
  void tellStandardOutput(std::string_view text);
  void show(std::string_view text);
  void showUtf8(std::string_view text);
  void blankScreen();
  void settlePendingStartScroll();
  void lineEnd();
  void scroll();
  void put(unsigned char byte);
  void putCharacter(const std::string& utf8, int width);
  void setCell(std::string text, int width);
  void control(unsigned char byte);
  void finishOperation();
  Row& rowAt(int row);
  const Row* findRow(int row) const;

  int rows_;
  int columns_;
  int row_;
  int column_;  // columns_ + 1 while a wrap is pending
  bool startScrollPending_ = false;
  bool screenShowsUtf8_;
  // The text area's rows that hold text, by row number plus the rows scrolled away so far, so
  // a scroll renumbers nothing; and the bottom row, which never scrolls.
  std::map<long long, Row> textArea_;
  long long scrolledRows_ = 0;
  Row bottomRow_;
  ScreenOutput* out_;
};

}  // namespace tagspin
