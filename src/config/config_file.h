// The optional configuration file and the directory prefix it gives.
#pragma once

#include "run/run.h"

namespace tagspin {

// Names TAGSPIN.CFG as the last file and, when it is present, takes the
// directory prefix from its first non-empty line.
void readConfigFile(Run& run);

}  // namespace tagspin
