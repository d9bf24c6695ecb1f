// A run at the emulated terminal that should only write lines there (an information request,
// a look at the board, a refused command line): no question, no drawing, the modes kept.
#pragma once

#include <string>
#include <vector>

namespace tagspin::testing {

// What such a run gave: its exit status (-1 when it did not end in time) and all it wrote.
struct LinesAtTerminal {
  int status = -1;
  std::string output;
};

// Runs the tagspin binary in directory with the arguments at a fresh emulated terminal, the
// cursor at row 10, column 5; checks that the terminal's modes after the run are as before it.
LinesAtTerminal runForLinesAtTerminal(const std::string& directory,
                                      const std::vector<std::string>& arguments);

}  // namespace tagspin::testing
