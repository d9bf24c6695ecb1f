// One run: its record of values and what it works with.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/run_state.h"
#include "host/standard_streams.h"
#include "io/console.h"
#include "io/text_file.h"

namespace tagspin {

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
  int step = 0;  // the step under way, which the default error report gives as its code location
  // Gives the screen back (the cursor where the run leaves it, the terminal's modes restored)
  // before the lines for standard error are written, so that they come under the screen's
  // output; none where there is nothing to give back.
  std::function<void()> giveScreenBack = {};
  // The lines for standard error, held until the screen is given back.
  std::vector<std::string> errorLines = {};
};

}  // namespace tagspin
