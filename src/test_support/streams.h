// Standard streams for in-process runs: nothing is a terminal (unless a test says both output
// streams are one), and output goes nowhere or into strings.
#pragma once

#include <string>
#include <string_view>

#include "host/standard_streams.h"

namespace tagspin::testing {

class NoStreams : public host::StandardStreams {
 public:
  void writeOutput(std::string_view) override {}
  bool interactive() override { return false; }
  void waitForKey() override {}
  void writeError(std::string_view) override {}
  bool errorsShowWithOutput() override { return false; }
};

class RecordingStreams : public host::StandardStreams {
 public:
  void writeOutput(std::string_view bytes) override { output += bytes; }
  bool interactive() override { return false; }
  void waitForKey() override {}
  void writeError(std::string_view bytes) override { errors += bytes; }
  bool errorsShowWithOutput() override { return oneTerminal; }
  std::string output;
  std::string errors;
  // Standard output and standard error stand for one terminal.
  bool oneTerminal = false;
};

}  // namespace tagspin::testing
