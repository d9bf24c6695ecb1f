// The names of the say file and the trail text file, from the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/run_state.h"

namespace tagspin {

// The command text of a run given these arguments: joined by single blanks, leading blanks
// removed, cut before the first CR or NUL, a to z upper-cased; trailing blanks stay.
std::string commandText(const std::vector<std::string>& arguments);

// The 1-based position of the first "/" in the command text, 0 when there is none.
std::size_t slashPosition(std::string_view commandText);

struct FileNames {
  std::string say;
  std::string trailText;
};

// The say and trail text file names a command text gives: the defaults without a "/", else
// the text from the second byte after the first "/" on, followed by ".SAY" and ".TXT".
// Raises RunError 5 when the first "/" is the last byte.
FileNames sayAndTrailNames(std::string_view commandText);

// Sets the command text, the say file name and the trail text file name from the run's
// arguments. Raises RunError 5 as sayAndTrailNames does.
void readCommandLine(RunState& s, const std::vector<std::string>& arguments);

}  // namespace tagspin
