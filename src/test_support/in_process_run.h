// A run in the test's own process: real files in a fresh working directory, standard streams
// that keep what the run writes, and a 25 by 80 screen that keeps what the console did.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/files/file_system.h"
#include "host/files/posix_file_system.h"
#include "io/console.h"
#include "run/run.h"
#include "test_support/console_recorder.h"
#include "test_support/files.h"
#include "test_support/streams.h"

namespace tagspin::testing {

class InProcessRun {
 public:
  // Runs once over files with the command line arguments; prepare, when given, sees the run
  // just before it starts and inspect just after it ends. Gives the run's exit status.
  int runOver(host::FileSystem& files, std::vector<std::string> arguments = {},
              const std::function<void(Run&)>& prepare = {},
              const std::function<void(const Run&)>& inspect = {});

  TempDir dir;  // the working directory, first made and last removed
  host::PosixFileSystem real;
  RecordingStreams streams;
  ConsoleRecorder screen;
  Console console{25, 80, 25, 1, &screen};
};

}  // namespace tagspin::testing
