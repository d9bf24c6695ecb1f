// Standard output and the keyboard, as the default error report uses them.
#pragma once

#include <string_view>

namespace tagspin::host {

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;
  // Writes the bytes to standard output as they are.
  virtual void writeOutput(std::string_view bytes) = 0;
  // True when neither standard input nor standard output is redirected away from the terminal.
  virtual bool interactive() = 0;
  // Waits for one key press, unechoed, throwing away keys typed before and after it.
  virtual void waitForKey() = 0;
};

class PosixStandardStreams : public StandardStreams {
 public:
  void writeOutput(std::string_view bytes) override;
  bool interactive() override;
  void waitForKey() override;
};

}  // namespace tagspin::host
