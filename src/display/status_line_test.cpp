#include "display/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/console.h"

namespace tagspin {
namespace {

std::string blanks(size_t n) { return std::string(n, ' '); }

// The status line a layout promises, written out field by field: "SRV>:", "Tagspin V2.13A ",
// a blank, "#", the position, a blank, the name, the 28-character attribution, cut to 79.
struct LayoutCase {
  const char* name;
  float linePosition;
  std::string trailTextFileName;
  std::string expected;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class StatusLineLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StatusLineLayout, HasItsFieldsInTheirColumns) {
  const LayoutCase& c = GetParam();
  const std::string line = composeStatusLine(c.linePosition, c.trailTextFileName);
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line, c.expected);
}

const std::string kLongName = "C:\\" + std::string(40, 'D') + "\\TAGSPIN.TXT";  // 55 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineLayout,
    ::testing::Values(
        // Columns 23 "3", 25-35 the name, 36-63 the attribution, 64-79 blanks.
        LayoutCase{"DefaultName", 3, "TAGSPIN.TXT",
                   "SRV>:Tagspin V2.13A  #3 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(16)},
        // The name in columns 25-42, the attribution 43-70, blanks 71-79.
        LayoutCase{
            "PrefixedName", 3, "C:\\BBS\\TAGSPIN.TXT",
            "SRV>:Tagspin V2.13A  #3 C:\\BBS\\TAGSPIN.TXT Tagspin - rotating taglines" + blanks(9)},
        LayoutCase{"EndOfFileShowsZero", 0, "TAGSPIN.TXT",
                   "SRV>:Tagspin V2.13A  #0 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(16)},
        LayoutCase{"TwoDigitsMoveTheRestRight", 12, "TAGSPIN.TXT",
                   "SRV>:Tagspin V2.13A  #12 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(15)},
        LayoutCase{"NegativeShowsItsSign", -4, "TAGSPIN.TXT",
                   "SRV>:Tagspin V2.13A  #-4 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(15)},
        LayoutCase{
            "FractionAsNumberText", 2.5f, "TAGSPIN.TXT",
            "SRV>:Tagspin V2.13A  #2.5 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(14)},
        // n + L = 27: one blank of the fill is left, in column 79.
        LayoutCase{"OneBlankLeft", 1, std::string(22, 'N') + ".TXT",
                   "SRV>:Tagspin V2.13A  #1 " + std::string(22, 'N') +
                       ".TXT Tagspin - rotating taglines "},
        // n + L = 28: the attribution ends in column 79 and no fill is left.
        LayoutCase{
            "NoFillLeft", 1, std::string(23, 'N') + ".TXT",
            "SRV>:Tagspin V2.13A  #1 " + std::string(23, 'N') + ".TXT Tagspin - rotating taglines"},
        // n + L = 29: the attribution loses its last character.
        LayoutCase{
            "AttributionCut", 1, std::string(24, 'N') + ".TXT",
            "SRV>:Tagspin V2.13A  #1 " + std::string(24, 'N') + ".TXT Tagspin - rotating tagline"},
        // n + L = 56: nothing of the attribution is left.
        LayoutCase{"AttributionGone", 1, kLongName, "SRV>:Tagspin V2.13A  #1 " + kLongName},
        // n + L = 58: the name itself loses its last character.
        LayoutCase{"NameCut", 100, kLongName,
                   "SRV>:Tagspin V2.13A  #100 " + kLongName.substr(0, 53)}),
    [](const auto& test) { return std::string(test.param.name); });

struct CursorCase {
  int startRow, startColumn;
  float savedRow, savedColumn;
};

TEST(SaveCursor, NotesTheStartAndRow24AsRow25) {
  for (const CursorCase& c :
       {CursorCase{10, 5, 10, 5}, CursorCase{24, 7, 25, 7}, CursorCase{25, 7, 25, 7},
        CursorCase{1, 80, 1, 80}, CursorCase{23, 1, 23, 1}}) {
    SCOPED_TRACE(testing::Message() << c.startRow << "," << c.startColumn);
    Console console(25, 80, c.startRow, c.startColumn, nullptr);
    RunState state;
    saveCursor(state, console);
    EXPECT_EQ(state.savedCursorRow, c.savedRow);
    EXPECT_EQ(state.savedCursorColumn, c.savedColumn);
  }
}

class ShowStatusLine : public ::testing::Test {
 protected:
  std::string row(int r) {
    std::string text = console.rowText(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  Console console{25, 80, 10, 5, nullptr};
  RunState state;
};

TEST_F(ShowStatusLine, LeavesTheStatusLineOnRow22TheSelectedLineOn23AndRow24Empty) {
  state.linePosition = 3;
  state.trailTextFileName = "TAGSPIN.TXT";
  state.selectedLine = "The selected line";
  console.placeCursor(25, 1);
  console.writeText("row 25");
  saveCursor(state, console);
  showStatusLine(state, console);
  const std::string expected =
      "SRV>:Tagspin V2.13A  #3 TAGSPIN.TXT Tagspin - rotating taglines" + blanks(16);
  EXPECT_EQ(state.statusLineText, expected);
  EXPECT_EQ(console.rowText(22), expected + " ");
  EXPECT_EQ(row(23), "The selected line");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(row(25), "row 25");
  restoreCursor(state, console);
  EXPECT_EQ(console.cursorRow(), 25);
  EXPECT_EQ(console.cursorColumn(), 7);
}

TEST_F(ShowStatusLine, AnEmptySelectedLineLeavesTheRowUnderTheStatusLineEmpty) {
  state.trailTextFileName = "TAGSPIN.TXT";
  showStatusLine(state, console);
  EXPECT_EQ(row(22).substr(0, 5), "SRV>:");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "");
}

TEST_F(ShowStatusLine, ALongSelectedLineWrapsAndPushesTheStatusLineUp) {
  state.trailTextFileName = "TAGSPIN.TXT";
  state.selectedLine = std::string(80, 'a') + "bc";
  showStatusLine(state, console);
  EXPECT_EQ(row(21).substr(0, 5), "SRV>:");
  EXPECT_EQ(row(22), std::string(80, 'a'));
  EXPECT_EQ(row(23), "bc");
  EXPECT_EQ(row(24), "");
}

// Screens too small for the two lines and the row the last line end scrolls in: the lines end
// on the text area's last row, or the selected line takes the bottom row, and no row of the
// status line is scrolled away. One row more and the usual layout fits.
struct SmallScreenCase {
  const char* name;
  int rows, columns;
  std::vector<std::string> shown;  // rows from 1 on, trailing blanks left out
};

void PrintTo(const SmallScreenCase& c, std::ostream* os) { *os << c.name; }

class ShowStatusLineSmall : public ::testing::TestWithParam<SmallScreenCase> {};

TEST_P(ShowStatusLineSmall, KeepsBothLinesWholeAndInOrder) {
  const SmallScreenCase& c = GetParam();
  Console console{c.rows, c.columns, 1, 3, nullptr};
  RunState state;
  state.linePosition = 3;
  state.trailTextFileName = "TAGSPIN.TXT";
  state.selectedLine = "first line";
  saveCursor(state, console);
  showStatusLine(state, console);
  for (int r = 1; r <= c.rows; ++r) {
    std::string text = console.rowText(r);
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, c.shown[static_cast<size_t>(r - 1)]) << "row " << r;
  }
  restoreCursor(state, console);
  EXPECT_EQ(console.cursorRow(), 1);
  EXPECT_EQ(console.cursorColumn(), 3);
}

// Where the status line fits one row, a selected line of all the text area's rows but one goes as
// on the standard screen: the status line scrolls off the top, the row under the lines is empty.
TEST(ShowStatusLineWide, ALongSelectedLineScrollsTheStatusLineAwayAsOnTheStandardScreen) {
  Console console{5, 80, 1, 1, nullptr};
  RunState state;
  state.trailTextFileName = "TAGSPIN.TXT";
  state.selectedLine = std::string(80, 'a') + std::string(80, 'b') + "c";
  showStatusLine(state, console);
  EXPECT_EQ(console.rowText(1), std::string(80, 'a'));
  EXPECT_EQ(console.rowText(2), std::string(80, 'b'));
  EXPECT_EQ(console.rowText(3), "c" + std::string(79, ' '));
  EXPECT_EQ(console.rowText(4), std::string(80, ' '));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ShowStatusLineSmall,
    ::testing::Values(SmallScreenCase{"Bottom20x5",
                                      5,
                                      20,
                                      {"SRV>:Tagspin V2.13A", " #3 TAGSPIN.TXT Tags",
                                       "pin - rotating tagli", "nes", "first line"}},
                      SmallScreenCase{"TextArea20x6",
                                      6,
                                      20,
                                      {"SRV>:Tagspin V2.13A", " #3 TAGSPIN.TXT Tags",
                                       "pin - rotating tagli", "nes", "first line", ""}},
                      SmallScreenCase{"TextArea30x5",
                                      5,
                                      30,
                                      {"SRV>:Tagspin V2.13A  #3 TAGSPI",
                                       "N.TXT Tagspin - rotating tagli", "nes", "first line", ""}},
                      SmallScreenCase{"Usual20x7",
                                      7,
                                      20,
                                      {"SRV>:Tagspin V2.13A", " #3 TAGSPIN.TXT Tags",
                                       "pin - rotating tagli", "nes", "first line", "", ""}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ShowStatusLine, RestoreCursorPutsTheCursorBackWhereItWas) {
  saveCursor(state, console);
  state.trailTextFileName = "TAGSPIN.TXT";
  showStatusLine(state, console);
  restoreCursor(state, console);
  EXPECT_EQ(console.cursorRow(), 10);
  EXPECT_EQ(console.cursorColumn(), 5);
}

}  // namespace
}  // namespace tagspin
