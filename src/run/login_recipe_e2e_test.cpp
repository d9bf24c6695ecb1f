// The README's login recipe and login profile, run as written by a shell at the emulated
// terminal with a long welcome text (the profile after the message of the day the login
// printed): the two lines stay whole under the welcome text, and what the login prints next
// comes under them instead of over them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

// The status line of line 1 of a two-line file, 79 characters.
const std::string kStatusLine =
    "SRV>:Tagspin V2.13A  #1 TAGSPIN.TXT Tagspin - rotating taglines" + std::string(16, ' ');

// The shell commands of the README block after the marker; empty when there is none.
std::string readmeBlock(const std::string& marker) {
  std::ifstream in(std::string(TAGSPIN_SOURCE_DIR) + "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = readme.find("<!-- " + marker + " -->\n```sh\n");
  if (at == std::string::npos) return {};
  const size_t begin = readme.find('\n', readme.find("```sh", at)) + 1;
  return readme.substr(begin, readme.find("```", begin) - begin);
}

struct RecipeCase {
  const char* block;  // the README block: the welcome text's recipe, or the login profile
  int columns, rows;
  int welcomeLines;
};

void PrintTo(const RecipeCase& c, std::ostream* os) {
  *os << c.block << " " << c.columns << "x" << c.rows << " after " << c.welcomeLines << " lines";
}

// The login's shell commands of the block as a test runs them in dir: a profile comes after the
// message of the day that the login printed, and names the board's directory as it stands.
std::string loginScript(const RecipeCase& c, const std::string& dir) {
  std::string script = readmeBlock(c.block);
  if (std::string(c.block) != "login-profile") return script;
  const std::string board = "/srv/bbs/tags";
  for (size_t at; (at = script.find(board)) != std::string::npos;) {
    script.replace(at, board.size(), dir + "/tags");
  }
  return "cat welcome.txt\n" + script;
}

class LoginRecipe : public ::testing::TestWithParam<RecipeCase> {};

TEST_P(LoginRecipe, KeepsTheTwoLinesUnderTheWelcomeTextAndAboveWhatComesNext) {
  const RecipeCase& c = GetParam();
  TempDir dir;
  const std::string recipe = loginScript(c, dir.path());
  ASSERT_NE(recipe.find("tagspin"), std::string::npos) << "no " << c.block << " in the README";
  std::string welcome;
  for (int i = 1; i <= c.welcomeLines; ++i) welcome += "welcome line " + std::to_string(i) + "\n";
  writeFile("welcome.txt", welcome);
  ASSERT_EQ(::mkdir("tags", 0755), 0);
  writeFile("tags/TAGSPIN.TXT", "first tagline\r\nsecond tagline\r\n");

  TerminalHarness terminal(c.rows, c.columns);
  terminal.setEnvironment("BBS", dir.path());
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
  EXPECT_EQ(status.substr(0, 79), kStatusLine) << terminal.screenText();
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
    ::testing::Values(RecipeCase{"login-recipe", 80, 24, 19},
                      RecipeCase{"login-recipe", 40, 10, 19}, RecipeCase{"login-recipe", 80, 24, 3},
                      RecipeCase{"login-recipe", 80, 24, 21},
                      RecipeCase{"login-profile", 80, 24, 19},
                      RecipeCase{"login-profile", 40, 10, 19},
                      RecipeCase{"login-profile", 80, 24, 21}),
    [](const auto& test) {
      return std::string(test.param.block == std::string("login-profile") ? "Profile" : "Recipe") +
             std::to_string(test.param.columns) + "x" + std::to_string(test.param.rows) + "After" +
             std::to_string(test.param.welcomeLines) + "Lines";
    });

}  // namespace
}  // namespace tagspin
