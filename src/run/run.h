// One run: its record of values and what it works with.
#pragma once

#include <string>
#include <vector>

#include "host/standard_streams.h"
#include "io/text_file.h"
#include "run/run_state.h"

namespace tagspin {

struct Run {
  Run(FileTable& files, host::StandardStreams& standard, std::vector<std::string> arguments)
      : files(files), standard(standard), arguments(std::move(arguments)) {}

  RunState state;
  FileTable& files;
  host::StandardStreams& standard;
  std::vector<std::string> arguments;  // the command line after the program's name
  int step = 0;  // the step under way, which the default error report gives as its code location
};

}  // namespace tagspin
