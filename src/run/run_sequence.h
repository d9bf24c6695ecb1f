// The run from start to end, with the error trap around it.
#pragma once

#include "run/run.h"

namespace tagspin {

// Performs one run and gives the exit status: 0 after the normal end and
// after a trapped error, 255 after the default error report.
int runOnce(Run& run);

}  // namespace tagspin
