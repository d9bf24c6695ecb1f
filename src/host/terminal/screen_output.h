// The screen the console draws on, as the host provides it: the terminal, or a test's
// recorder. It shows what it is told and decides nothing itself.
#pragma once

#include <string_view>

namespace tagspin::host {

// What the console tells the real screen. The calls already obey the console's rules:
// positions are valid, scrolling happens exactly when the text area scrolls.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // True when the screen takes UTF-8, so a line written in UTF-8 can be shown as written;
  // false when it takes the PC bytes themselves.
  virtual bool showsUtf8() const = 0;
  // Shows the glyph of byte (PC character set) at the cell; the cell is in range.
  virtual void glyph(int row, int column, unsigned char byte) = 0;
  // Shows one character of a line written in UTF-8 from the cell on: utf8 holds the character
  // and the marks combined with it, and it takes width cells (1 or 2), all in range.
  virtual void character(int row, int column, std::string_view utf8, int width) = 0;
  // Moves the text area (rows 1 to R-1) up by one row; row R-1 becomes blank.
  virtual void scrollTextArea() = 0;
  // Blanks the whole screen.
  virtual void clear() = 0;
  // The cursor now rests at this cell (column 1 to C; a pending wrap rests on column C).
  virtual void moveCursor(int row, int column) = 0;
  // Sounds the screen's bell (byte 7 on the screen).
  virtual void bell() = 0;
  // The bytes a redirected standard output receives, line ends already as CR LF; when standard
  // output is a terminal that is not drawn on, only line ends (CR LF), tabs and the bell.
  virtual void text(std::string_view bytes) = 0;
  // True when standard output is a terminal that the screen does not draw on (a background
  // run, a dumb terminal): its text then comes as the screen shows it, glyph by glyph, so that
  // no byte of a file acts on that terminal.
  virtual bool textIsShown() const = 0;
  // A PC glyph of the text for a standard output that is shown (textIsShown).
  virtual void textGlyph(unsigned char byte) = 0;
  // A character of a line written in UTF-8, with its marks, for a standard output that is shown.
  virtual void textCharacter(std::string_view utf8) = 0;
  // One console operation is complete: whatever is held back is shown now.
  virtual void flush() = 0;
};

}  // namespace tagspin::host
