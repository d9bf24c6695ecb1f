#include "rotation/position_file.h"

namespace tagspin {

void readLinePosition(Run& run) { run.state.linePosition = 1; }

void writeLinePosition(Run&) {}

}  // namespace tagspin
