// A command line that asks only for information (usage or version) is answered without a
// run: no file, no terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tagspin {

// The text to print for arguments that are exactly one of --help, -h and /? (the usage) or
// --version (the name and version as the status line shows them); nothing for any other
// command line, which is a run.
std::optional<std::string> informationRequestText(const std::vector<std::string>& arguments);

}  // namespace tagspin
