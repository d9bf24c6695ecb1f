// The real screen behind the console: the controlling terminal when there is one, standard
// output for the text when standard output is not that terminal. The terminal is handed back
// as it was found on every way out, normal end, exit() and fatal signal alike.
#pragma once

#include <memory>
#include <string>

#include "host/screen_output.h"

namespace tagspin::host {

// One run's hold on the terminal. While it is open the cursor is hidden, typed keys are not
// echoed (they stay queued for whoever reads next) and SIGINT, SIGTERM, SIGHUP, SIGQUIT first
// give the terminal back, then end the process with the signal's usual status.
// Only one session is open at a time.
class TerminalSession {
 public:
  // Opens /dev/tty if there is one, measures it (TIOCGWINSZ; 25 by 80 when unknown) and asks
  // it where the cursor stands (ESC [ 6 n, at most 200 ms; no answer: bottom row, column 1).
  // Without a terminal the screen is the console's model alone and text goes to stdout.
  static std::unique_ptr<TerminalSession> open();

  // Gives the terminal back (finish).
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The screen's rows at start-up.
  int rows() const { return rows_; }
  // The screen's columns at start-up.
  int columns() const { return columns_; }
  // The row the cursor stood on at start-up (1..rows).
  int startRow() const { return startRow_; }
  // The column the cursor stood on at start-up (1..columns).
  int startColumn() const { return startColumn_; }
  // True when a terminal was found.
  bool hasTerminal() const { return fd_ >= 0; }

  // The output to hand to the Console: renders on the terminal, text to a redirected stdout.
  ScreenOutput* screen();

  // Shows everything held back, resets the scroll region, shows the cursor where the console
  // left it and restores the terminal modes. Later screen output is dropped. Idempotent.
  void finish();

 private:
  class Screen;
  TerminalSession();

  int fd_ = -1;
  int rows_ = 25;
  int columns_ = 80;
  int startRow_ = 25;
  int startColumn_ = 1;
  std::unique_ptr<Screen> screen_;
};

// True when standard input and standard output are both terminals.
bool standardStreamsAreTerminals();

// The key wait of the default error report (its caller writes the prompt and pauses): stdin
// in raw mode without echo, typed-ahead keys thrown away, one key awaited (not shown), further
// keys thrown away, the modes restored. Writes nothing; does nothing when stdin is not a
// terminal.
void waitForKey();

}  // namespace tagspin::host
