// The run from start to end, with the error trap around it.
#pragma once

#include "run/run.h"

namespace tagspin {

// Performs one run and gives the exit status: 0 after the normal end and after a trapped
// error that was logged, 1 after one the error log could not take, 255 after the default
// error report. The lines for standard error (why the run failed, a file that closed badly
// after its new content was in place) come last, in one write, after giveScreenBack.
int runOnce(Run& run);

}  // namespace tagspin
