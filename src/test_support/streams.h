// Standard streams for in-process runs: nothing is a terminal, and output goes nowhere or into
// strings.
#pragma once

#include <string>
#include <string_view>

#include "host/terminal/standard_streams.h"

namespace tagspin::testing {

class NoStreams : public host::StandardStreams {
 public:
  void writeOutput(std::string_view) override {}
  bool interactive() override { return false; }
  void waitForKey() override {}
  void writeError(std::string_view) override {}
};

class RecordingStreams : public host::StandardStreams {
 public:
  void writeOutput(std::string_view bytes) override { output += bytes; }
  bool interactive() override { return false; }
  void waitForKey() override {}
  void writeError(std::string_view bytes) override { errors += bytes; }
  std::string output;
  std::string errors;
};

}  // namespace tagspin::testing
