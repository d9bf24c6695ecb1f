// Every value of one run, in one record. Texts start empty, numbers at 0.
#pragma once

#include <cstdint>
#include <string>

namespace tagspin {

// From here on the line counter no longer grows: in single precision 16,777,216 + 1 rounds back
// to it.
inline constexpr float kLineCounterCeiling = 16777216.0f;

struct RunState {
  float savedCursorColumn = 0;
  float savedCursorRow = 0;  // a start on row 24 is stored as 25
  std::string commandText;
  std::string sayFileName;
  std::string trailTextFileName;
  std::string lastFileName;  // the file most recently named for opening
  std::string configurationLine;
  std::string directoryPrefix;
  float lineCounter = 0;
  std::string positionText;
  float linePosition = 0;
  std::string selectedLine;
  // Where the last run's walk stopped, as noted beside the position file it wrote (empty when
  // there is no note), and the note for the position file this run writes (empty for none).
  std::string positionNote;
  std::string walkNote;
  std::string statusLineText;
  int16_t errorNumber = 0;
  std::string errorMessage;
};

}  // namespace tagspin
