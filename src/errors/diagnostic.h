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
  // Set on the error log's failure when the run ends without any record: the number of the
  // failure the log was to take.
  int16_t unlogged = 0;
};

// "tagspin: NAME (PATH): REASON (error N: MESSAGE)" and a line feed; the path relative to the
// working directory reads "./PATH". The reason is the cause in words, else the host's text for
// its errno, else what the number means for a file.
// An unlogged failure adds "; error N is not logged, exit status 1". Shown on one line.
std::string diagnosticLine(const FailureFacts& facts);
// The same without "tagspin: " before it and the line feed after it, and not yet shown on one
// line: for a caller that adds to it first.
std::string diagnosticText(const FailureFacts& facts);

// "tagspin: NAME (PATH): warning: REASON after the new content was put in place; it may not be
// on the disk yet" and a line feed: a file whose closing failed late. Shown on one line.
std::string lateFailureLine(std::string_view fileName, std::string_view hostPath, int hostError);

// "NAME (PATH)", the path relative to the working directory as "./PATH", as the lines on
// standard error name files; NAME alone without a path.
[[nodiscard]] std::string fileText(std::string_view fileName, std::string_view hostPath);

// text with every byte below 0x20 and 0x7F shown escaped (\t, \n, \r, else \x and two
// lower-case hexadecimal digits), so that it is one line and moves no terminal.
std::string shownOnOneLine(std::string_view text);

}  // namespace tagspin
