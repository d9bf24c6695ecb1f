// The guide's welcome text recipe and the README's login hook, run as written by a shell at the
// emulated terminal with a long welcome text (the hook after the message of the day the login
// printed): the two lines stay whole under the welcome text, and what the login prints next
// comes under them instead of over them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support/files.h"
#include "test_support/line_one_status_line.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::kLineOneStatusLine;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

// The shell commands of the block after the marker in a file of the source tree; empty when
// there is none.
std::string documentBlock(const std::string& document, const std::string& marker) {
  std::ifstream in(std::string(TAGSPIN_SOURCE_DIR) + "/" + document);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("<!-- " + marker + " -->\n```sh\n");
  if (at == std::string::npos) return {};
  const size_t begin = text.find('\n', text.find("```sh", at)) + 1;
  return text.substr(begin, text.find("```", begin) - begin);
}

// The login hook that the README's board setup writes into /etc/profile.d: the lines of its
// here-document.
std::string loginHook() {
  const std::string setup = documentBlock("README.md", "board-setup");
  const std::string start = "<<'EOF'\n";
  const size_t at = setup.find(start);
  if (at == std::string::npos) return {};
  const size_t begin = at + start.size();
  return setup.substr(begin, setup.find("\nEOF\n", begin) + 1 - begin);
}

struct RecipeCase {
  const char* block;  // the guide's welcome-first recipe, or the README's login-hook
  int columns, rows;
  int welcomeLines;
};

void PrintTo(const RecipeCase& c, std::ostream* os) {
  *os << c.block << " " << c.columns << "x" << c.rows << " after " << c.welcomeLines << " lines";
}

// The login's shell commands of the block as a test runs them in dir, which stands for the
// board's /srv/bbs: the hook comes after the message of the day that the login printed.
std::string loginScript(const RecipeCase& c, const std::string& dir) {
  const bool hook = std::string(c.block) == "login-hook";
  std::string script = hook ? loginHook() : documentBlock("doc/guide.md", c.block);
  const std::string board = "/srv/bbs";
  for (size_t at; (at = script.find(board)) != std::string::npos;) {
    script.replace(at, board.size(), dir);
  }
  return hook ? "cat welcome.txt\n" + script : script;
}

class LoginRecipe : public ::testing::TestWithParam<RecipeCase> {};

TEST_P(LoginRecipe, KeepsTheTwoLinesUnderTheWelcomeTextAndAboveWhatComesNext) {
  const RecipeCase& c = GetParam();
  TempDir dir;
  const std::string recipe = loginScript(c, dir.path());
  ASSERT_NE(recipe.find("tagspin"), std::string::npos)
      << "no " << c.block << " in the README or the guide";
  std::string welcome;
  for (int i = 1; i <= c.welcomeLines; ++i) welcome += "welcome line " + std::to_string(i) + "\n";
  writeFile("welcome.txt", welcome);
  ASSERT_EQ(::mkdir("tags", 0755), 0);
  writeFile("tags/TAGSPIN.TXT", "first tagline\r\nsecond tagline\r\n");

  TerminalHarness terminal(c.rows, c.columns);
  // What a login prints after the profile: mail news, then the prompt.
  terminal.startScript(dir.path(), recipe + "printf 'You have mail.\\nafter the run\\n$ '\n");
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  ASSERT_EQ(testing::readFile("tags/TAGSPIN.SAY"), "first tagline\r\n");

  const int statusRows = (79 + c.columns - 1) / c.columns;
  int first = 0;
  for (int r = 1; r <= c.rows && first == 0; ++r) {
    if (terminal.row(r).rfind("SRV>:", 0) == 0) first = r;
  }
  ASSERT_GT(first, 1) << terminal.screenText();
  ASSERT_LT(first + statusRows + 2, c.rows) << terminal.screenText();
  std::string status;
  for (int r = first; r < first + statusRows; ++r) status += terminal.row(r);
  EXPECT_EQ(status.substr(0, 79), kLineOneStatusLine) << terminal.screenText();
  const int tagline = first + statusRows;
  EXPECT_EQ(terminal.trimmedRow(tagline), "first tagline") << terminal.screenText();
  // The welcome text's last line above them, the login's next lines below them.
  std::string above, below;
  for (int r = 1; r < first; ++r) above += terminal.trimmedRow(r) + "\n";
  for (int r = tagline + 1; r <= c.rows; ++r) below += terminal.trimmedRow(r) + "\n";
  EXPECT_NE(above.find("welcome line " + std::to_string(c.welcomeLines) + "\n"), std::string::npos)
      << terminal.screenText();
  EXPECT_NE(below.find("You have mail.\nafter the run\n$"), std::string::npos)
      << terminal.screenText();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, LoginRecipe,
    ::testing::Values(RecipeCase{"welcome-first", 80, 24, 19},
                      RecipeCase{"welcome-first", 40, 10, 19},
                      RecipeCase{"welcome-first", 80, 24, 3},
                      RecipeCase{"welcome-first", 80, 24, 21}, RecipeCase{"login-hook", 80, 24, 19},
                      RecipeCase{"login-hook", 40, 10, 19}, RecipeCase{"login-hook", 80, 24, 21}),
    [](const auto& test) {
      return std::string(test.param.block == std::string("login-hook") ? "Hook" : "WelcomeFirst") +
             std::to_string(test.param.columns) + "x" + std::to_string(test.param.rows) + "After" +
             std::to_string(test.param.welcomeLines) + "Lines";
    });

}  // namespace
}  // namespace tagspin
