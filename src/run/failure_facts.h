// What is known of a failure just caught, for the line on standard error that tells it.
#pragma once

#include "base/run_error.h"
#include "base/run_state.h"
#include "errors/diagnostic.h"

namespace tagspin {

// Where a failure was caught: the command line names no file, and the walk's counter tells
// which line of the trail text file it was reading.
enum class FailedIn { kCommandLine, kWalk, kOtherStep };

// The facts of error as it is caught at where: its file is the one it names.
[[nodiscard]] FailureFacts failureFacts(const RunState& s, const RunError& error, FailedIn where);

// The failure being handled, as a RunError: memory that ran out is error 7. Called in a
// handler; any other exception goes on its way.
[[nodiscard]] RunError caughtFailure();

}  // namespace tagspin
