/*
 * Gives one program run a fresh terminal and collects its status and output; the modes are read
 * before start() and again after wait(), so that the comparison brackets the run.
 */
#include "test_support/lines_at_terminal.h"

#include <termios.h>

#include "test_support/terminal_modes.h"
#include "test_support/vterm_harness.h"

namespace tagspin::testing {

LinesAtTerminal runForLinesAtTerminal(const std::string& directory,
                                      const std::vector<std::string>& arguments) {
  TerminalHarness terminal;
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  terminal.start(directory, arguments);
  LinesAtTerminal run;
  run.status = terminal.wait();
  run.output = terminal.output();
  expectSameModes(before, terminal.modes());
  return run;
}

}  // namespace tagspin::testing
