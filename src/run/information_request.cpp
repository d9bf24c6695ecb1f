/*
 * Sorts a command line into a run, a look at a run, a text to print or a refusal, working from the
 * argument strings alone. commandLineRequest tries the exact information requests first, then
 * takes a leading --peek or --check off and judges the rest by the same rules as a plain run. That
 * order matters, because runRequest refuses an information request that reaches it. Nothing is
 * printed or run here: the result carries the text or the arguments.
 */
#include "run/information_request.h"

#include <algorithm>

#include "display/status_line.h"
#include "errors/diagnostic.h"

namespace tagspin {

namespace {

constexpr std::string_view kUsage =
    "Usage: tagspin [--peek | --check] [/xNAME]\n"
    "Hands on the next line of a text file, one line per run: writes the next line\n"
    "of the trail text file alone into the say file, remembers in TAGSPIN.LIN which\n"
    "line comes next, shows a status line and the line at the foot of the terminal\n"
    "and puts the cursor back. After the last line it starts again from line 1.\n"
    "\n"
    "  tagspin            rotates TAGSPIN.TXT into TAGSPIN.SAY\n"
    "  tagspin /xNAME     rotates NAME.TXT into NAME.SAY (the x after / is skipped)\n"
    "  tagspin --peek     prints the line the next run hands out: its number in the\n"
    "                     trail text file, a tab, the line; changes nothing\n"
    "  tagspin --check    prints each problem a run would meet on this board, one\n"
    "                     line each with its fix; changes nothing; status 1 if any\n"
    "  tagspin --help     shows this text (so do -h and /?)\n"
    "  tagspin --version  shows the name and version\n"
    "--peek and --check look at the files of the /xNAME after them, as a run does.\n"
    "Any other command line that begins with - and holds no / is refused (status 2).\n"
    "\n"
    "Files, text with CR LF line ends:\n"
    "  TAGSPIN.TXT  the trail text file (or NAME.TXT): the lines to rotate through\n"
    "  TAGSPIN.SAY  the say file (or NAME.SAY): the picked line, rewritten each run\n"
    "  TAGSPIN.LIN  the number of the line the next run picks (working directory)\n"
    "  TAGSPIN.CFG  optional: a directory prefix for the two above, as C:\\SRV\\TAGS\\\n"
    "  ERROR.LOG    a record for each failure after start-up (working directory)\n"
    "\n"
    "The manual page: man tagspin (doc/tagspin.1 in the source tree).\n";

constexpr std::string_view kUsageLine =
    "Usage: tagspin [--peek | --check] [/xNAME] | --help | --version\n";

// Whether the arguments look like an option: the first begins with "-" and none holds a "/"
// (any text with a "/" names files, whatever comes before it).
bool looksLikeOption(const std::vector<std::string>& arguments) {
  // The empty test comes first because front() needs an element. One slash in any argument is
  // enough: --foo alone looks like an option, --foo /xNAME does not.
  return !arguments.empty() && arguments.front().starts_with('-') &&
         std::none_of(arguments.begin(), arguments.end(),
                      [](const std::string& a) { return a.find('/') != std::string::npos; });
}

CommandLineRequest refused(std::string_view argument) {
  return {CommandLineRequest::Kind::kRefused,
          "tagspin: no such option: " + shownOnOneLine(argument) + "\n" + std::string(kUsageLine)};
}

// The request of a command line that is to be the command line of a run.
CommandLineRequest runRequest(const std::vector<std::string>& arguments) {
  // Matches only for the rest after --peek or --check, since commandLineRequest has already
  // answered a plain information request. looksLikeOption would let /? through because of its
  // slash, so --peek /? depends on this test to be refused.
  if (informationRequestText(arguments)) return refused(arguments.front());
  if (looksLikeOption(arguments)) return refused(arguments.front());
  return {CommandLineRequest::Kind::kRun, std::string(), arguments};
}

}  // namespace

std::optional<std::string> informationRequestText(const std::vector<std::string>& arguments) {
  // The count is part of the match: -h -h gets no text here and is left to the later tests.
  if (arguments.size() != 1) return std::nullopt;
  const std::string& only = arguments.front();
  if (only == "--help" || only == "-h" || only == "/?") return std::string(kUsage);
  if (only == "--version") return std::string(kProgramNameAndVersion) + "\n";
  return std::nullopt;
}

CommandLineRequest commandLineRequest(const std::vector<std::string>& arguments) {
  if (auto text = informationRequestText(arguments)) {
    return {CommandLineRequest::Kind::kInformation, std::move(*text)};
  }
  if (!arguments.empty() && (arguments.front() == "--peek" || arguments.front() == "--check")) {
    // After --peek alone the rest is empty, which runRequest accepts as a run without arguments.
    // After --peek --peek the rest is --peek, refused as an option.
    CommandLineRequest request =
        runRequest(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    // A refusal keeps its kind and text; only a rest that would run becomes a look, its
    // runArguments already without the leading option.
    if (request.kind == CommandLineRequest::Kind::kRun) {
      request.kind = arguments.front() == "--peek" ? CommandLineRequest::Kind::kPeek
                                                   : CommandLineRequest::Kind::kCheck;
    }
    return request;
  }
  return runRequest(arguments);
}

}  // namespace tagspin
