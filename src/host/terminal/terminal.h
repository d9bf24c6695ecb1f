// The real screen behind the console: the controlling terminal when there is one, standard
// output for the text when standard output is not that terminal. The terminal is handed back
// as it was found on every way out, normal end, exit() and every signal that ends or stops the
// process alike, and keys the user typed are never taken from the next program.
#pragma once

#include <memory>
#include <string>

#include "host/system/descriptor.h"
#include "host/terminal/key_wait.h"
#include "host/terminal/screen_output.h"
#include "host/terminal/terminal_clock.h"

namespace tagspin::host {

class TerminalScreen;
struct CursorQuestion;

// One run's hold on the terminal. While it is open the cursor is hidden, typed keys are not
// echoed (they stay queued for whoever reads next) and every signal whose default ends the
// process first gives the terminal back, then ends it with the signal's usual status; Ctrl-Z
// gives it back before the stop and takes it again on continuing in the foreground.
// Only one session is open at a time.
class TerminalSession {
 public:
  // Opens /dev/tty if there is one and takes the terminal: runs sharing it take turns (a lock
  // on the terminal device, awaited at most 5 s). A run outside the terminal's foreground
  // process group, or one whose turn does not come, leaves the terminal alone and draws as if
  // there were none. Otherwise measures it (TIOCGWINSZ; 25 by 80 when unknown), has it save
  // the cursor (ESC 7) and, unless typed keys are already waiting or the kernel would not let
  // keys taken on the way go back (TIOCSTI), asks it where the cursor stands (ESC [ 6 n, at
  // most 200 ms; no answer: not known, bottom row, column 1). Without a terminal the screen is
  // the console's model alone and text goes to stdout. Never stops the process and never waits
  // for input. The answer is awaited by clock, which must outlive the session.
  // A standard output that is no terminal, or a dumb one (OutputKind), leaves /dev/tty closed.
  static std::unique_ptr<TerminalSession> open(TerminalClock& clock = hostTerminalClock());

  // Gives the terminal back (finish).
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The screen's rows at start-up.
  int rows() const { return rows_; }
  // The screen's columns at start-up.
  int columns() const { return columns_; }
  // The row the cursor stood on at start-up (1..rows); the bottom row when not known.
  int startRow() const { return startRow_; }
  // The column the cursor stood on at start-up (1..columns); 1 when not known.
  int startColumn() const { return startColumn_; }

  // The output to hand to the Console: renders on the terminal, text to a redirected stdout.
  ScreenOutput* screen();

  // Shows everything held back, takes a late answer to the cursor question out of the input
  // (at most 1 s after the question), resets the scroll region, shows the cursor where the
  // console left it (where the terminal saved it, when the start was not known and the
  // console placed the cursor), restores the terminal modes with the caught signals held off
  // meanwhile, and lets the next run have the terminal. Later screen output is dropped.
  // Idempotent.
  void finish();

 private:
  class Placements;
  TerminalSession();

  Fd tty_;   // the terminal, while the run holds it
  Fd lock_;  // the run's turn on it
  int rows_ = 25;
  int columns_ = 80;
  int startRow_ = 25;
  int startColumn_ = 1;
  bool startKnown_ = false;  // the terminal answered where the cursor stood in time
  int resumesAtOpen_ = 0;
  TerminalClock* clock_ = nullptr;
  std::unique_ptr<CursorQuestion> question_;
  std::unique_ptr<TerminalScreen> screen_;
  std::unique_ptr<Placements> placements_;  // what screen() hands out
};

}  // namespace tagspin::host
