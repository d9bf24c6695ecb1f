/*
 * Decides whether a command line can be answered with text alone: a lone argument is compared with
 * four fixed spellings, and the matching text comes back as a string. An empty optional tells the
 * caller to go on with a run. Nothing is printed here and no state is kept.
 */
#include "run/information_request.h"

#include "display/status_line.h"

namespace tagspin {

namespace {

// Plain ASCII in lines of at most 80 characters with a line end after the last, as the end-to-end
// test checks.
constexpr std::string_view kUsage =
    "Usage: tagspin [/xNAME]\n"
    "Hands on the next line of a text file, one line per run: writes the next line\n"
    "of the trail text file alone into the say file, remembers in TAGSPIN.LIN which\n"
    "line comes next, shows a status line and the line at the foot of the terminal\n"
    "and puts the cursor back. After the last line it starts again from line 1.\n"
    "\n"
    "  tagspin            rotates TAGSPIN.TXT into TAGSPIN.SAY\n"
    "  tagspin /xNAME     rotates NAME.TXT into NAME.SAY (the x after / is skipped)\n"
    "  tagspin --help     shows this text (so do -h and /?)\n"
    "  tagspin --version  shows the name and version\n"
    "\n"
    "Files, text with CR LF line ends:\n"
    "  TAGSPIN.TXT  the trail text file (or NAME.TXT): the lines to rotate through\n"
    "  TAGSPIN.SAY  the say file (or NAME.SAY): the picked line, rewritten each run\n"
    "  TAGSPIN.LIN  the number of the line the next run picks (working directory)\n"
    "  TAGSPIN.CFG  optional: a directory prefix for the two above, as C:\\SRV\\TAGS\\\n"
    "  ERROR.LOG    a record for each failure after start-up (working directory)\n"
    "\n"
    "The manual page: man tagspin (doc/tagspin.1 in the source tree).\n";

}  // namespace

std::optional<std::string> informationRequestText(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return std::nullopt;
  const std::string& only = arguments.front();
  // The match is exact, case included, so "--HELP" and " --help" fall through to a run.
  if (only == "--help" || only == "-h" || only == "/?") return std::string(kUsage);
  // The name carries no line end of its own, unlike the usage.
  if (only == "--version") return std::string(kProgramNameAndVersion) + "\n";
  return std::nullopt;
}

}  // namespace tagspin
