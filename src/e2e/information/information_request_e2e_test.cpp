// The real program asked only for its usage or its version: the text on standard output,
// exit status 0, and no file or terminal touched; a command line that looks like an option and
// is none is refused; every other command line is a run.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "test_support/directory_state.h"
#include "test_support/files.h"
#include "test_support/lines_at_terminal.h"

namespace tagspin {
namespace {

using testing::directoryState;
using testing::entriesOf;
using testing::LinesAtTerminal;
using testing::readFile;
using testing::runForLinesAtTerminal;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

// What a user needs from the usage: every file a run reads or writes named, the manual page
// named, and each line within an 80-column terminal.
TEST(InformationRequestUsage, NamesEveryFileAndTheManualPageInEightyColumns) {
  TempDir dir;
  const auto result = runTagspin(dir.path(), {"--help"});
  ASSERT_EQ(result.status, 0);
  const std::string& usage = result.output;
  EXPECT_EQ(usage.rfind("Usage: tagspin [--peek | --check] [/xNAME]\n", 0), 0u) << usage;
  for (const char* name : {"TAGSPIN.TXT", "TAGSPIN.SAY", "TAGSPIN.LIN", "TAGSPIN.CFG", "ERROR.LOG",
                           "NAME.TXT", "NAME.SAY"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
  for (const char* request : {"--help", "-h", "/?", "--version", "--peek", "--check"}) {
    EXPECT_NE(usage.find(request), std::string::npos) << request;
  }
  EXPECT_NE(usage.find("man tagspin"), std::string::npos);
  ASSERT_FALSE(usage.empty());
  EXPECT_EQ(usage.back(), '\n');
  std::size_t lineStart = 0;
  for (std::size_t end; (end = usage.find('\n', lineStart)) != std::string::npos;
       lineStart = end + 1) {
    const std::string line = usage.substr(lineStart, end - lineStart);
    EXPECT_LE(line.size(), 80u) << line;
    for (char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
  }
}

struct RequestCase {
  const char* argument;
  const char* text;  // nullptr: the usage, as --help gives it
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.argument; }

class InformationRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(InformationRequest, PrintsTheTextAndTouchesNoFile) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first\r\nsecond\r\n");
  const auto result = runTagspin(dir.path(), {GetParam().argument});
  EXPECT_EQ(result.status, 0);
  if (GetParam().text != nullptr) {
    EXPECT_EQ(result.output, GetParam().text);
  } else {
    EXPECT_EQ(result.output.rfind("Usage: tagspin ", 0), 0u) << result.output;
    EXPECT_EQ(result.output, runTagspin(dir.path(), {"--help"}).output);
  }
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"TAGSPIN.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Arguments, InformationRequest,
                         ::testing::Values(RequestCase{"--help", nullptr},
                                           RequestCase{"-h", nullptr}, RequestCase{"/?", nullptr},
                                           RequestCase{"--version", "Tagspin V2.13A\n"}),
                         [](const auto& test) {
                           const std::string name = test.param.argument;
                           return name == "/?"   ? std::string("SlashQuestionMark")
                                  : name == "-h" ? std::string("DashH")
                                                 : name.substr(2);
                         });

TEST(InformationRequestAtATerminal, WritesOnlyTheTextAndLeavesTheTerminalAsItWas) {
  TempDir dir;
  const LinesAtTerminal request = runForLinesAtTerminal(dir.path(), {"--version"});
  ASSERT_EQ(request.status, 0);
  // No cursor question, no hidden cursor: the terminal's own line end after the text.
  EXPECT_EQ(request.output, "Tagspin V2.13A\r\n");
  EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST(InformationRequestOutput, ThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  const std::string command = std::string(TAGSPIN_BINARY) + " --version >/dev/full";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A command line that looks like an option the program does not have: the line that names it and
// the usage line on standard error, exit status 2, and nothing read, written or drawn.
class RefusedOption : public ::testing::TestWithParam<std::vector<std::string>> {};

constexpr char kUsageLine[] = "Usage: tagspin [--peek | --check] [/xNAME] | --help | --version\n";

TEST_P(RefusedOption, IsRefusedWithTheUsageLineAndTouchesNothing) {
  const std::vector<std::string>& arguments = GetParam();
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first\r\nsecond\r\n");
  writeFile("TAGSPIN.LIN", "2\r\n");
  const std::string before = directoryState(dir.path());
  const auto result = runTagspin(dir.path(), arguments);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "");
  // The first argument of the run's command line is the one named.
  const std::string named =
      arguments.front() == "--peek" || arguments.front() == "--check" ? arguments[1] : arguments[0];
  EXPECT_EQ(result.errors, "tagspin: no such option: " + named + "\n" + kUsageLine);
  EXPECT_EQ(directoryState(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedOption,
    ::testing::Values(
        std::vector<std::string>{"--dry-run"}, std::vector<std::string>{"--reset"},
        std::vector<std::string>{"-n"}, std::vector<std::string>{"-q"},
        std::vector<std::string>{"-"}, std::vector<std::string>{"--HELP"},
        std::vector<std::string>{"--help", "extra"}, std::vector<std::string>{"--version", "x"},
        std::vector<std::string>{"-n", "NEWS"}, std::vector<std::string>{"--peek", "--check"},
        std::vector<std::string>{"--check", "-q"}, std::vector<std::string>{"--peek", "--help"}));

// At a terminal the refusal asks the terminal nothing and draws nothing: only its two lines
// come out, and the modes stay.
TEST(RefusedOptionAtATerminal, WritesOnlyItsLinesAndLeavesTheTerminalAsItWas) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first\r\n");
  const LinesAtTerminal refusal = runForLinesAtTerminal(dir.path(), {"--dry-run"});
  ASSERT_EQ(refusal.status, 2);
  EXPECT_EQ(refusal.output,
            "tagspin: no such option: --dry-run\r\n"
            "Usage: tagspin [--peek | --check] [/xNAME] | --help | --version\r\n");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"TAGSPIN.TXT"});
}

// A name with a control byte is shown escaped, on one line.
TEST(RefusedOptionName, IsShownOnOneLine) {
  TempDir dir;
  const auto result = runTagspin(dir.path(), {"-\x1b[2J\n"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.errors, std::string("tagspin: no such option: -\\x1b[2J\\n\n") + kUsageLine);
}

// Command lines that only look like a request: each is a run on the files it names.
struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* sayFile;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class NotAnInformationRequest : public ::testing::TestWithParam<RunCase> {};

TEST_P(NotAnInformationRequest, RotatesAsAnyCommandLine) {
  const RunCase& c = GetParam();
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first\r\n");
  writeFile("--HELP.TXT", "first\r\n");
  writeFile("BC.TXT", "first\r\n");
  const auto result = runTagspin(dir.path(), c.arguments);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(readFile(c.sayFile), "first\r\n");
  EXPECT_EQ(result.output.find("Usage"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, NotAnInformationRequest,
    ::testing::Values(RunCase{"Help", {"help"}, "TAGSPIN.SAY"},
                      RunCase{"DashWithASlash", {"-x", "/ABC"}, "BC.SAY"},
                      RunCase{"DashAndASlashInOne", {"-x/ABC"}, "BC.SAY"},
                      RunCase{"HelpAfterADefaultName", {"news", "--help"}, "TAGSPIN.SAY"},
                      RunCase{"HelpAfterABlank", {" --help"}, "TAGSPIN.SAY"},
                      RunCase{"HelpAsBaseName", {"/x--help"}, "--HELP.SAY"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
