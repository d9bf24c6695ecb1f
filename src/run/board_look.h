// A look at the board as a run with a command line would see it, that changes nothing: no file
// made, changed, locked or marked, no terminal drawn on or asked. --peek tells which line the
// run would hand out, --check what would go wrong.
#pragma once

#include <string>
#include <vector>

#include "host/files/file_system.h"
#include "io/text_file.h"

namespace tagspin {

// What a look found: the text for standard output, the lines for standard error, the exit
// status.
struct LookResult {
  int status = 0;
  std::string output;
  std::string errors;
};

// The line the run of arguments would hand out now, found by the run's own steps (the names,
// the prefix, the probe, the position file and the walk with its wrap), only reading: its
// number in the trail text file, a tab, the line and a line feed; the number is 0 for an empty
// line (the file holds no line, or only empty ones up to the position). Status 0, with the
// warnings the run would give on standard error. A failure gives the run's line for it on
// standard error and status 1.
LookResult peekAtBoard(FileTable& files, const std::vector<std::string>& arguments);

// Each problem the run of arguments would meet on the board, one line each with its fix,
// looked for through the same names and opens as the run's (only reading): the trail text
// file, TAGSPIN.CFG, TAGSPIN.LIN, the directories the run writes into and, on a board a group
// shares, ERROR.LOG and the owner of TAGSPIN.CFG. Status 1 when it found any, else 0 and the
// line "no problem found".
LookResult checkBoard(FileTable& files, host::FileSystem& fs,
                      const std::vector<std::string>& arguments);

}  // namespace tagspin
