// The names of the say file and the trail text file, from the command line.
#pragma once

#include "run/run.h"

namespace tagspin {

// Sets the say file name and the trail text file name from the run's arguments.
void readCommandLine(Run& run);

}  // namespace tagspin
