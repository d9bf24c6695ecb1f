// Standard streams for in-process runs: output goes nowhere and nothing is a terminal.
#pragma once

#include <string_view>

#include "host/standard_streams.h"

namespace tagspin::testing {

class NoStreams : public host::StandardStreams {
 public:
  void writeOutput(std::string_view) override {}
  bool interactive() override { return false; }
  void waitForKey() override {}
};

}  // namespace tagspin::testing
