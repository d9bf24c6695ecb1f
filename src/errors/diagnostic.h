// The line on standard error that tells a person why a run failed: the file as the run named
// it, the host path it mapped to, the cause, and the error number with its message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_error.h"

namespace tagspin {

// What is known about a failure for its diagnostic line.
struct FailureFacts {
  int16_t number = 0;
  int hostError = 0;  // errno of the failed system call, 0 when none failed
  Cause cause = Cause::kNone;
  std::string fileName = {};     // as the run named it; empty when the failure concerned no file
  std::string hostPath = {};     // empty when the name mapped to none
  std::uint64_t line = 0;        // the line being read, for a line beyond the limit; 0 unknown
  std::string commandText = {};  // set when the command line itself failed
};

// "tagspin: NAME (PATH): REASON (error N: MESSAGE)" and a line feed; the path relative to the
// working directory reads "./PATH". The reason is the cause in words, else the host's text for
// its errno, else what the number means for a file.
std::string diagnosticLine(const FailureFacts& facts);

}  // namespace tagspin
