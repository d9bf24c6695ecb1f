// The real program asked only for its usage or its version: the text on standard output,
// exit status 0, and no file or terminal touched; every other command line is a run.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::readFile;
using testing::runTagspin;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

constexpr const char* kUsage =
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

// Gives bare names, subdirectories included, in whatever order the directory yields them. The
// callers expect one name or none, so they need no sorting; a test that expects several would have
// to sort first.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct RequestCase {
  const char* argument;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.argument; }

class InformationRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(InformationRequest, PrintsTheTextAndTouchesNoFile) {
  TempDir dir;
  // Gives a run something to rotate, so that a request wrongly taken for a run would leave a say
  // file and a position file behind for the check of the directory to find.
  writeFile("TAGSPIN.TXT", "first\r\nsecond\r\n");
  const auto result = runTagspin(dir.path(), {GetParam().argument});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, GetParam().text);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"TAGSPIN.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Arguments, InformationRequest,
                         ::testing::Values(RequestCase{"--help", kUsage}, RequestCase{"-h", kUsage},
                                           RequestCase{"/?", kUsage},
                                           RequestCase{"--version", "Tagspin V2.13A\n"}),
                         [](const auto& test) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // and each must be unique. The two short forms are therefore spelled
                           // out, and the others lose their two dashes: --version becomes version.
                           const std::string name = test.param.argument;
                           return name == "/?"   ? std::string("SlashQuestionMark")
                                  : name == "-h" ? std::string("DashH")
                                                 : name.substr(2);
                         });

// The suite has a name of its own because GoogleTest does not let TEST and the TEST_P fixture
// InformationRequest share one. No trail text file is written here, so the directory must still be
// empty at the end.
TEST(InformationRequestAtATerminal, WritesOnlyTheTextAndLeavesTheTerminalAsItWas) {
  TempDir dir;
  TerminalHarness terminal;
  terminal.placeCursor(10, 5);
  // Taken before the program starts, as the state to compare with after it has ended.
  const termios before = terminal.modes();
  terminal.start(dir.path(), {"--version"});
  ASSERT_EQ(terminal.wait(), 0);
  // No cursor question, no hidden cursor: the terminal's own line end after the text.
  EXPECT_EQ(terminal.output(), "Tagspin V2.13A\r\n");
  // The local flags hold echo and line-by-line input, which a program that reads answers from the
  // terminal typically switches off.
  EXPECT_EQ(terminal.modes().c_lflag, before.c_lflag);
  EXPECT_TRUE(entries(dir.path()).empty());
}

// Opening /dev/full for writing succeeds and each write to it fails with ENOSPC, so the program
// starts as usual and can tell of the lost text by its exit status.
TEST(InformationRequestOutput, ThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const std::string command = std::string(TAGSPIN_BINARY) + " --version >/dev/full";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit status, and WEXITSTATUS means something only
  // after a normal exit. The shell passes on the status of the program; 127 would mean that it
  // found no program to start.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Command lines that only look like a request: each is a run on the files it names.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* sayFile;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// A fixture of its own, since a parameterized fixture has one parameter type and these cases carry
// a list of arguments.
class NotAnInformationRequest : public ::testing::TestWithParam<RunCase> {};

TEST_P(NotAnInformationRequest, RotatesAsAnyCommandLine) {
  const RunCase& c = GetParam();
  TempDir dir;
  // Both trail text files hold the same line, so it is the name of the say file, not its contents,
  // that shows which of them was rotated.
  writeFile("TAGSPIN.TXT", "first\r\n");
  writeFile("--HELP.TXT", "first\r\n");
  const auto result = runTagspin(dir.path(), c.arguments);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile(c.sayFile), "first\r\n");
  EXPECT_EQ(result.output.find("Usage"), std::string::npos) << result.output;
}

// The last two cases turn on one character. The blank before --help keeps it from matching and
// from beginning with a dash. The slash in /x--help makes it a file name: the x is skipped and the
// rest, in capitals, gives --HELP.SAY.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, NotAnInformationRequest,
    ::testing::Values(RunCase{"Help", {"help"}, "TAGSPIN.SAY"},
                      RunCase{"HelpInCapitals", {"--HELP"}, "TAGSPIN.SAY"},
                      RunCase{"HelpWithMore", {"--help", "extra"}, "TAGSPIN.SAY"},
                      RunCase{"VersionWithMore", {"--version", "x"}, "TAGSPIN.SAY"},
                      RunCase{"HelpAfterABlank", {" --help"}, "TAGSPIN.SAY"},
                      RunCase{"HelpAsBaseName", {"/x--help"}, "--HELP.SAY"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
