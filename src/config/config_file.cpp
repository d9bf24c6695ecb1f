#include "config/config_file.h"

namespace tagspin {

void readConfigFile(Run& run) { run.state.lastFileName = "TAGSPIN.CFG"; }

}  // namespace tagspin
