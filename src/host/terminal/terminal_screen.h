// The console's text on the real screen: rendered onto the terminal, or written to a standard
// output that is not the terminal.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

#include "host/terminal/screen_output.h"
#include "host/text/character_set.h"

namespace tagspin::host {

// Renders the console's calls. Output is held until the console ends an operation, so each
// operation reaches the terminal in one write and the real cursor then stands where the
// console's does; anything written to stdout afterwards appears in its right place.
class TerminalScreen : public ScreenOutput {
 public:
  // Draws on the terminal fd (-1: none) of rows by columns whose cursor stands at row, column
  // (0: not known); stdoutIsTerminal tells whether standard output is a terminal at all,
  // stdoutIsScreen whether it shows on that one, and characterSet what the terminal shows. A
  // standard output that is a terminal and not that screen gets the text as shown in
  // characterSet, never a byte of a file as it is.
  TerminalScreen(int fd, bool stdoutIsTerminal, bool stdoutIsScreen, int rows, int columns, int row,
                 int column, const CharacterSet& characterSet = {});

  bool showsUtf8() const override { return characterSet_.utf8; }
  void glyph(int row, int column, unsigned char byte) override;
  void character(int row, int column, std::string_view utf8, int width) override;
  void scrollTextArea() override;
  void clear() override;
  void moveCursor(int row, int column) override;
  void bell() override;
  void text(std::string_view bytes) override;
  bool textIsShown() const override { return stdoutShown_ || lostScreen(); }
  void textGlyph(unsigned char byte) override;
  void textCharacter(std::string_view utf8) override;
  void flush() override;

  // Flushes and drops all later output.
  void finish();

 private:
  // While stopped the terminal was its owner's: the cursor may stand anywhere now.
  bool drawsOnTerminal();
  bool drawsText() { return stdoutIsScreen_ && drawsOnTerminal(); }
  // A stop gave the terminal to others and the run came back in the background (`bg`), before
  // or after this screen was made: what is left to show goes out as on a terminal the run does
  // not draw on.
  bool lostScreen() const;
  void goTo(int row, int column);
  void forgetCursor();

  int fd_;
  bool stdoutIsScreen_;
  bool stdoutShown_;
  int rows_;
  int columns_;
  int knownRow_;  // where the terminal's cursor stands; 0 when not known
  int knownColumn_;
  int wantedRow_ = 0;
  int wantedColumn_ = 0;
  CharacterSet characterSet_;
  sig_atomic_t resumes_;
  bool finished_ = false;
  std::string pending_;
  std::string stdoutPending_;
};

}  // namespace tagspin::host
