// Standard output and the keyboard, as the default error report uses them, and standard error
// for the line that tells a person why a run failed.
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
  // Writes the bytes to standard error: as they are, or to a terminal with stand-ins for
  // whatever would act on it.
  virtual void writeError(std::string_view bytes) = 0;
};

class PosixStandardStreams : public StandardStreams {
 public:
  void writeOutput(std::string_view bytes) override;
  bool interactive() override;
  void waitForKey() override;
  void writeError(std::string_view bytes) override;
};

}  // namespace tagspin::host
