// One run: its record of values and what it works with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "host/terminal/standard_streams.h"
#include "io/console.h"
#include "io/text_file.h"

namespace tagspin {

// The run's steps in order. Each one's value is the code location the default error report
// gives for a failure in it, as it always has: the values stay.
enum class Step : int {
  kNotStarted = 0,
  kSaveCursor = 1,
  kReadCommandLine = 2,
  kReadConfigFile = 3,
  kCloseConfigFile = 4,
  kArmTrap = 5,
  kPrefixNames = 6,
  kProbeTrailFile = 7,  // a trail text file that cannot be opened fails before any write
  kTakeTurn = 8,
  kReadPosition = 9,
  kSelectLine = 10,
  kWritePosition = 11,
  kWriteSayFile = 12,
  kShowStatusLine = 13,
  kReportError = 14,
  kWriteErrorLog = 15,
};

struct Run {
  // A run on this console: the screen of the terminal, or a model a test reads back.
  Run(FileTable& fileTable, host::StandardStreams& streams, Console& screen,
      std::vector<std::string> commandLine)
      : files(fileTable), standard(streams), console(screen), arguments(std::move(commandLine)) {}

  RunState state;
  FileTable& files;
  host::StandardStreams& standard;
  Console& console;
  std::vector<std::string> arguments;  // the command line after the program's name
  Step step = Step::kNotStarted;       // the step under way
  // Gives the screen back (the cursor where the run leaves it, the terminal's modes restored)
  // before the lines for standard error are written, so that they come under the screen's
  // output; none where there is nothing to give back.
  std::function<void()> giveScreenBack = {};
  // The lines for standard error, held until the screen is given back.
  std::vector<std::string> errorLines = {};
};

}  // namespace tagspin
