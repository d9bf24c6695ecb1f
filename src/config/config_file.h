// The optional configuration file and the directory prefix it gives.
#pragma once

#include <string>
#include <string_view>

#include "base/run_state.h"
#include "io/text_file.h"

namespace tagspin {

// The one name of the configuration file, always in the current directory.
inline constexpr std::string_view kConfigFileName = "TAGSPIN.CFG";

// The directory prefix a configuration line gives: upper-cased (a to z only), trailing and
// leading blanks removed; empty unless the result holds a ":".
std::string directoryPrefixFrom(std::string_view configurationLine);

// Names TAGSPIN.CFG as the last file and, when the current directory holds a plain file of
// that name, takes the directory prefix from its first non-empty line. Leaves that file open
// in slot 1 for the next step to close. Raises the RunError of a failed open or read.
void readConfigFile(RunState& s, FileTable& files);

}  // namespace tagspin
