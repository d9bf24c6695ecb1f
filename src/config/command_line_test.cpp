#include "config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::errorOf;

// Each row: the command line as typed after the program's name (here handed over as one
// argument), the same line as a shell splits it into words (empty when splitting would lose a
// blank that matters), and what the step makes of it. K is L - P - 1.
struct Row {
  std::string line;
  std::vector<std::string> words;
  std::string text;
  std::size_t p;
  long k;  // -1: error 5
  std::string say;
  std::string trail;
};

const Row kRows[] = {
    {"", {}, "", 0, 0, "TAGSPIN.SAY", "TAGSPIN.TXT"},
    {" news", {"news"}, "NEWS", 0, 0, "TAGSPIN.SAY", "TAGSPIN.TXT"},
    {" /ABC", {"/ABC"}, "/ABC", 1, 2, "BC.SAY", "BC.TXT"},
    {" /abc", {"/abc"}, "/ABC", 1, 2, "BC.SAY", "BC.TXT"},
    {" / XYZ", {"/", "XYZ"}, "/ XYZ", 1, 3, "XYZ.SAY", "XYZ.TXT"},
    {" /:NEWS", {"/:NEWS"}, "/:NEWS", 1, 4, "NEWS.SAY", "NEWS.TXT"},
    {" //ABC", {"//ABC"}, "//ABC", 1, 3, "ABC.SAY", "ABC.TXT"},
    {" /A", {"/A"}, "/A", 1, 0, ".SAY", ".TXT"},
    {" X /Y", {"X", "/Y"}, "X /Y", 3, 0, ".SAY", ".TXT"},
    {" /ABC DEF", {"/ABC", "DEF"}, "/ABC DEF", 1, 6, "BC DEF.SAY", "BC DEF.TXT"},
    {" / XYZ ", {}, "/ XYZ ", 1, 4, "XYZ .SAY", "XYZ .TXT"},
    {" /", {"/"}, "/", 1, -1, "", ""},
    {" ABC /", {"ABC", "/"}, "ABC /", 5, -1, "", ""},
    // The program's name directly followed by the line: the same text without the blank.
    {"/ABC", {"/ABC"}, "/ABC", 1, 2, "BC.SAY", "BC.TXT"},
    // A tab is no blank: it stays, and the "/" is found one place later.
    {"\t/ABC", {}, "\t/ABC", 2, 2, "BC.SAY", "BC.TXT"},
    // The text ends before the first CR.
    {" /ABC\rDEF", {}, "/ABC", 1, 2, "BC.SAY", "BC.TXT"},
    {" /\r/X", {}, "/", 1, -1, "", ""},
    // Only a to z are upper-cased; bytes from 128 on stay.
    {" / n\xe9ws", {"/", "n\xe9ws"}, "/ N\xe9WS", 1, 4, "N\xe9WS.SAY", "N\xe9WS.TXT"},
    {"   ", {}, "", 0, 0, "TAGSPIN.SAY", "TAGSPIN.TXT"},
};

TEST(CommandLine, TableOfCommandLines) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("[" + row.line + "]");
    const std::vector<std::string> asOneArgument =
        row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line};
    const std::string text = commandText(asOneArgument);
    EXPECT_EQ(text, row.text);
    if (!row.words.empty()) {
      EXPECT_EQ(commandText(row.words), row.text);
    }
    EXPECT_EQ(slashPosition(text), row.p);
    if (row.k < 0) {
      EXPECT_EQ(errorOf([&] { sayAndTrailNames(text); }), kIllegalFunctionCall);
      continue;
    }
    FileNames names;
    EXPECT_EQ(errorOf([&] { names = sayAndTrailNames(text); }), 0);
    EXPECT_EQ(names.say, row.say);
    EXPECT_EQ(names.trailText, row.trail);
    if (row.p > 0) {
      EXPECT_EQ(names.say.size(), static_cast<std::size_t>(row.k) + 4);  // the base name is K bytes
    }
  }
}

TEST(CommandLine, ArgumentsAreJoinedBySingleBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},            // one blank, removed as leading
      {{"/", ""}, "/ "},         // a trailing empty argument leaves its blank
      {{"", "/x"}, "/X"},        // the leading blank goes
      {{"a", "", "b"}, "A  B"},  // two blanks between
      {{"/ a ", " b"}, "/ A   B"},
      {{std::string("/AB\0CD", 6)}, "/AB"},  // the text ends before a NUL
      {{"/A", "B\rC", "D"}, "/A B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(commandText(c.arguments), c.text);
  }
}

TEST(CommandLine, EmptyTrailingArgumentGivesEmptyBaseName) {
  // tagspin / "" : the byte after the "/" is the joining blank, and nothing follows it.
  const FileNames names = sayAndTrailNames(commandText({"/", ""}));
  EXPECT_EQ(names.say, ".SAY");
  EXPECT_EQ(names.trailText, ".TXT");
}

TEST(CommandLineStep, SetsTheRunsNamesAndWorkingValues) {
  RunState state;
  const std::vector<std::string> arguments{"/", "news"};
  readCommandLine(state, arguments);
  EXPECT_EQ(state.commandText, "/ NEWS");
  EXPECT_EQ(state.sayFileName, "NEWS.SAY");
  EXPECT_EQ(state.trailTextFileName, "NEWS.TXT");
}

TEST(CommandLineStep, NoSlashGivesTheDefaults) {
  RunState state;
  const std::vector<std::string> arguments{"news"};
  readCommandLine(state, arguments);
  EXPECT_EQ(state.sayFileName, "TAGSPIN.SAY");
  EXPECT_EQ(state.trailTextFileName, "TAGSPIN.TXT");
}

TEST(CommandLineStep, SlashAsTheLastByteFailsWithIllegalFunctionCall) {
  RunState state;
  const std::vector<std::string> arguments{"abc", "/"};
  EXPECT_EQ(errorOf([&] { readCommandLine(state, arguments); }), kIllegalFunctionCall);
  EXPECT_EQ(state.sayFileName, "");
  EXPECT_EQ(state.trailTextFileName, "");
}

}  // namespace
}  // namespace tagspin
