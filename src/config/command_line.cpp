#include "config/command_line.h"

namespace tagspin {

void readCommandLine(Run& run) {
  run.state.sayFileName = "TAGSPIN.SAY";
  run.state.trailTextFileName = "TAGSPIN.TXT";
}

}  // namespace tagspin
