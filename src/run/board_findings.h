// What a run notices about the board that it does not fail for, but that a sysop did not mean:
// a configuration line it ignores or that holds a line feed, a handed out line that holds line
// feeds. A run warns of them; --check reports them with the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tagspin {

// The fix for a file with Unix line ends.
inline constexpr std::string_view kConvertFix =
    "convert it with unix2dos -f (Debian package dos2unix)";

// Something wrong and what to do about it, each a phrase without a final period.
struct Finding {
  std::string what;
  std::string fix;
};

// What is wrong with the configuration line as the run read it and the prefix it gave: a line
// without a ":" is ignored, and one that holds a line feed comes from a file with Unix line ends.
// Nothing for an empty line (there was no configuration line).
std::vector<Finding> configurationLineFindings(std::string_view configurationLine,
                                               std::string_view directoryPrefix);

// A prefix that names a directory but does not end in a backslash, which runs the names on
// into its last component; nothing for a prefix that ends in a separator, is a drive alone or
// holds a line feed (a finding of its own).
std::optional<Finding> prefixEndFinding(std::string_view directoryPrefix,
                                        std::string_view trailTextFileName);

// A line to hand out that holds line feeds: its file has Unix line ends, whose lines run
// together into one.
std::optional<Finding> lineFeedFinding(std::string_view line);

// "tagspin: NAME: warning: WHAT; FIX" and a line feed, on one line.
std::string warningLine(std::string_view fileName, const Finding& finding);

}  // namespace tagspin
