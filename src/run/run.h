// One run: its record of values and what it works with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/standard_streams.h"
#include "io/console.h"
#include "io/text_file.h"
#include "run/run_state.h"

namespace tagspin {

struct Run {
  // A run on this console: the screen of the terminal, or a model a test reads back.
  Run(FileTable& fileTable, host::StandardStreams& streams, Console& screen,
      std::vector<std::string> commandLine)
      : files(fileTable), standard(streams), console(screen), arguments(std::move(commandLine)) {}

  // A run whose screen is a console of 25 by 80 with nothing behind it, the cursor on
  // row 25, column 1, as on a host without a terminal.
  Run(FileTable& fileTable, host::StandardStreams& streams, std::vector<std::string> commandLine)
      : ownConsole_(std::make_unique<Console>(25, 80, 25, 1, nullptr)),
        files(fileTable),
        standard(streams),
        console(*ownConsole_),
        arguments(std::move(commandLine)) {}

 private:
  std::unique_ptr<Console> ownConsole_;  // declared first: console may refer to it

 public:
  RunState state;
  FileTable& files;
  host::StandardStreams& standard;
  Console& console;
  std::vector<std::string> arguments;  // the command line after the program's name
  int step = 0;  // the step under way, which the default error report gives as its code location
};

}  // namespace tagspin
