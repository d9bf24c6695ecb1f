// The report for a failure the error trap does not take: one line on
// standard output, then, at a terminal, a wait for a key.
#pragma once

#include <cstdint>
#include <string>

#include "host/terminal/standard_streams.h"

namespace tagspin {

// The report's message for an error number: the table's text, except that 53
// reads "File not found" and the numbers the report cannot print read
// "Unprintable error".
std::string defaultReportMessage(int16_t number);

// The whole report line with its leading and trailing CR LF; the code
// location is the step of the run that failed.
std::string defaultReportText(int16_t number, int step);

// At a terminal, the report's key wait: the prompt, a short pause, one key, a line end.
// Does nothing when the standard streams are not a terminal.
void awaitKeyAfterDefaultReport(host::StandardStreams& standard);

}  // namespace tagspin
