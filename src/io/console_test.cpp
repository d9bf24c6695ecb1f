#include "io/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "test_support/console_recorder.h"
#include "test_support/files.h"

namespace tagspin {
namespace {

using testing::repeated;

constexpr const char* kWideGlyph = "\xE6\xBC\xA2";  // an ideograph of two cells

std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The row's text without its trailing blanks.
std::string trimmed(const Console& console, int row) {
  std::string text = console.rowText(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void expectAt(const Console& console, int row, int column) {
  EXPECT_EQ(console.cursorRow(), row);
  EXPECT_EQ(console.cursorColumn(), column);
}

int16_t errorOf(auto&& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleRecorder screen;
  Console console{25, 80, 1, 1, &screen};
};

TEST_F(ConsoleTest, FullOrNearlyFullRowThenLineEndFromRow24MakesOneNewRow) {
  for (int length : {79, 80}) {
    SCOPED_TRACE(length);
    Console c(25, 80, 1, 1, &screen);
    c.placeCursor(24, 1);
    c.writeText("above");
    screen.scrolls = 0;
    c.placeCursor(24, 1);
    const std::string text(static_cast<size_t>(length), 'x');
    c.writeLine(text);
    EXPECT_EQ(trimmed(c, 23), text);
    EXPECT_EQ(trimmed(c, 24), "");
    EXPECT_EQ(screen.scrolls, 1);
    expectAt(c, 24, 1);
  }
}

TEST_F(ConsoleTest, LineEndAfterAFullRowIsOneNewRowWhicheverWayItIsWritten) {
  // A CR or LF written during the pending wrap ends the row once, like writeLine's line end.
  for (const char* end : {"\r", "\n"}) {
    SCOPED_TRACE(static_cast<int>(end[0]));
    Console c(25, 80, 1, 1, &screen);
    screen.scrolls = 0;
    c.placeCursor(24, 1);
    c.writeText(std::string(80, 'x'));
    c.writeText(end);
    EXPECT_EQ(screen.scrolls, 1);
    EXPECT_EQ(trimmed(c, 23), std::string(80, 'x'));
    expectAt(c, 24, 1);
  }
}

TEST_F(ConsoleTest, PlaceCursorAcceptsTheWholeScreenRow25Included) {
  for (auto [row, column] : {std::pair{25, 1}, {25, 80}, {1, 1}, {24, 80}}) {
    console.placeCursor(row, column);
    expectAt(console, row, column);
  }
}

TEST_F(ConsoleTest, PlaceCursorOutsideTheScreenFailsWith5AndNothingMoves) {
  console.placeCursor(10, 5);
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, -1}}) {
    SCOPED_TRACE(::testing::Message() << row << "," << column);
    EXPECT_EQ(errorOf([&] { console.placeCursor(row, column); }), kIllegalFunctionCall);
    expectAt(console, 10, 5);
  }
}

TEST(ConsoleStart, OnRow25CountsAsRow24AndScrollsOnceBeforeTheFirstWrite) {
  ConsoleRecorder screen;
  Console console(25, 80, 25, 7, &screen);
  expectAt(console, 24, 7);
  EXPECT_EQ(screen.scrolls, 0);
  console.writeText("a");
  EXPECT_EQ(screen.scrolls, 1);
  EXPECT_EQ(console.rowText(24).substr(6, 1), "a");
  console.writeText("b");
  EXPECT_EQ(screen.scrolls, 1);
}

TEST(ConsoleStart, OnRow25ScrollsBeforeAPlacementButNotBeforeAClear) {
  ConsoleRecorder placed;
  Console a(25, 80, 25, 1, &placed);
  a.placeCursor(3, 3);
  EXPECT_EQ(placed.scrolls, 1);

  ConsoleRecorder cleared;
  Console b(25, 80, 25, 1, &cleared);
  b.clearScreen();
  b.writeText("x");
  EXPECT_EQ(cleared.scrolls, 0);
  EXPECT_EQ(cleared.clears, 1);
  expectAt(b, 1, 2);
}

TEST(ConsoleStart, ElsewhereIsTheCursorAsFound) {
  Console console(25, 80, 10, 5, nullptr);
  expectAt(console, 10, 5);
}

TEST_F(ConsoleTest, LineEndFromRow25GoesToRow24AndScrollsTheTextArea) {
  console.placeCursor(25, 1);
  console.writeText("bottom");
  console.placeCursor(24, 1);
  console.writeText("last");
  console.placeCursor(25, 7);
  screen.scrolls = 0;
  console.writeLine("");
  EXPECT_EQ(screen.scrolls, 1);
  expectAt(console, 24, 1);
  EXPECT_EQ(trimmed(console, 23), "last");
  EXPECT_EQ(trimmed(console, 25), "bottom");  // row 25 never scrolls
}

TEST_F(ConsoleTest, PendingWrapReportsColumn1AndTheRowTheNextGlyphGoesTo) {
  console.placeCursor(5, 1);
  console.writeText(std::string(80, 'a'));
  expectAt(console, 6, 1);
  EXPECT_EQ(screen.cursorColumn, 80);  // the real cursor rests on the last column
  console.writeText("b");
  EXPECT_EQ(trimmed(console, 6), "b");
  expectAt(console, 6, 2);

  console.placeCursor(24, 1);
  console.writeText(std::string(80, 'c'));
  expectAt(console, 24, 1);
  console.placeCursor(25, 1);
  console.writeText(std::string(80, 'd'));
  expectAt(console, 24, 1);
}

TEST_F(ConsoleTest, TextThatDoesNotFitTheRestOfTheRowStartsOnTheNext) {
  console.placeCursor(3, 75);
  console.writeText("123456");  // exactly the room of columns 75 to 80
  EXPECT_EQ(console.rowText(3).substr(74), "123456");
  console.placeCursor(4, 75);
  console.writeText("1234567");
  EXPECT_EQ(trimmed(console, 4), "");
  EXPECT_EQ(trimmed(console, 5), "1234567");
  // From column 1 nothing moves first: a long text wraps.
  console.placeCursor(7, 1);
  console.writeText(std::string(85, 'z'));
  EXPECT_EQ(trimmed(console, 8), "zzzzz");
}

struct ControlCase {
  const char* name;
  std::string text;
  int startRow, startColumn;
  int row, column;   // the position afterwards
  std::string row5;  // row 5 afterwards, trailing blanks dropped
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class ConsoleControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ConsoleControls, MoveAsTheirRulesSay) {
  const ControlCase& c = GetParam();
  ConsoleRecorder screen;
  Console console(25, 80, 1, 1, &screen);
  console.placeCursor(5, 1);
  console.writeText("abcdefghij");
  console.placeCursor(c.startRow, c.startColumn);
  screen.scrolls = 0;
  console.writeText(c.text);
  expectAt(console, c.row, c.column);
  EXPECT_EQ(trimmed(console, 5), c.row5);
  EXPECT_EQ(screen.scrolls, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ConsoleControls,
    ::testing::Values(
        ControlCase{"BellNoGlyph", "\a", 5, 3, 5, 3, "abcdefghij"},
        ControlCase{"TabFromColumn1To9", "\t", 5, 1, 5, 9, blanks(8) + "ij"},
        ControlCase{"TabFromColumn8IsOneBlank", "\t", 5, 8, 5, 9, "abcdefg ij"},
        ControlCase{"TabOnAStopStillWritesOne", "\tX", 5, 9, 5, 18, "abcdefgh" + blanks(8) + "X"},
        ControlCase{"LineFeed", "\nX", 5, 4, 6, 2, "abcdefghij"},
        ControlCase{"CarriageReturn", "\rX", 5, 4, 6, 2, "abcdefghij"},
        ControlCase{"HomeTo1_1", "\x0bX", 5, 4, 1, 2, "abcdefghij"},
        ControlCase{"FormFeedClears", "\x0cX", 5, 4, 1, 2, ""},
        ControlCase{"Right", "\x1cX", 5, 2, 5, 4, "abXdefghij"},
        ControlCase{"Left", "\x1dX", 5, 3, 5, 3, "aXcdefghij"},
        ControlCase{"Up", "\x1eX", 6, 2, 5, 3, "aXcdefghij"},
        ControlCase{"Down", "\x1fX", 4, 2, 5, 3, "aXcdefghij"},
        ControlCase{"LeftStopsAtColumn1", "\x1d\x1dX", 5, 1, 5, 2, "Xbcdefghij"},
        ControlCase{"RightStopsAtColumn80", "\x1c\x1c", 5, 79, 5, 80, "abcdefghij"},
        ControlCase{"UpStopsAtRow1", "\x1e\x1e", 1, 1, 1, 1, "abcdefghij"},
        ControlCase{"DownStopsAtRow24WithoutScrolling", "\x1f\x1f", 23, 1, 24, 1, "abcdefghij"},
        ControlCase{"UpFromRow25EntersTheTextArea", "\x1e", 25, 4, 24, 4, "abcdefghij"}),
    [](const auto& test) { return std::string(test.param.name); });

// A tab writes blanks up to the next stop but never past the last column: near the end of a
// row of 80 it fills the row and leaves the wrap pending, and on a row of 20 (no stop at 21) it
// stops at column 20 all the same.
TEST(ConsoleTab, NearTheLastColumnFillsTheRowAndLeavesTheWrapPending) {
  struct Case {
    int columns;
    int startColumn;
  };
  for (const Case& c : {Case{80, 80}, Case{80, 73}, Case{20, 18}, Case{20, 20}}) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, from " << c.startColumn);
    Console console(25, c.columns, 1, 1, nullptr);
    console.placeCursor(5, 1);
    console.writeText(std::string(static_cast<size_t>(c.columns), 'o'));
    console.placeCursor(5, c.startColumn);
    console.writeText("\t");
    expectAt(console, 6, 1);  // the wrap is pending
    EXPECT_EQ(console.rowText(5), std::string(static_cast<size_t>(c.startColumn - 1), 'o') +
                                      blanks(c.columns - c.startColumn + 1));
    console.writeText("X");
    EXPECT_EQ(trimmed(console, 6), "X");
    expectAt(console, 6, 2);
  }
}

TEST_F(ConsoleTest, BellSoundsWithoutMovingOrWriting) {
  console.placeCursor(2, 2);
  screen.glyphs = 0;
  console.writeText("\a");
  console.beep();
  EXPECT_EQ(screen.bells, 2);
  EXPECT_EQ(screen.glyphs, 0);
  expectAt(console, 2, 2);
}

TEST_F(ConsoleTest, FormFeedActsAsClearScreen) {
  console.placeCursor(25, 1);
  console.writeText("bottom");
  console.writeText("\x0c");
  EXPECT_EQ(trimmed(console, 25), "");
  EXPECT_EQ(screen.clears, 1);
}

TEST_F(ConsoleTest, ClearScreenBlanksAllRowsAndGoesHome) {
  console.placeCursor(25, 1);
  console.writeText("x");
  console.placeCursor(12, 12);
  console.writeText("y");
  console.clearScreen();
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(trimmed(console, row), "") << row;
  expectAt(console, 1, 1);
}

TEST_F(ConsoleTest, GlyphBytesBelow32AreShownNotObeyed) {
  console.placeCursor(3, 1);
  const std::string text = "\x01\x08\x0e\x1b\x7f\xc9";
  console.writeText(text);
  EXPECT_EQ(console.rowText(3).substr(0, 6), text);
  expectAt(console, 3, 7);
}

TEST_F(ConsoleTest, RedirectedOutputGetsTheBytesWithEachCrAndLfAsCrLf) {
  console.writeText("a\rb\nc\r\n\xc9\x1a");
  console.writeLine("line");
  console.writeLine("");
  console.beep();
  EXPECT_EQ(screen.redirected, "a\r\nb\r\nc\r\n\r\n\xc9\x1aline\r\n\r\n\a");
}

// Standard output is a terminal the console does not draw on: every glyph goes as the screen
// shows it (<byte>, {UTF-8 character}), line ends as CR LF, tabs and the bell as they are, and
// the other controls, which have nowhere to move in a stream of lines, as glyphs.
TEST_F(ConsoleTest, ShownStandardOutputGetsGlyphsLineEndsTabsAndBells) {
  screen.shownText = true;
  console.writeText("a\x1b[2J\x9b\r\n\t\a\x0b\x0c\x1c");
  console.writeLine("Caf\xC3\xA9\xC2\x9B");
  console.beep();
  EXPECT_EQ(screen.redirected,
            "<97><27><91><50><74><155>\r\n\r\n\t\a<11><12><28>"
            "<67><97><102>{\xC3\xA9}{?}\r\n\a");
}

struct RowsCase {
  const char* name;
  int columns;
  std::string text;
  int rows;
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class ConsoleRowsTaken : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ConsoleRowsTaken, CountsTheRowsWritingTakesFromColumn1) {
  const RowsCase& c = GetParam();
  ConsoleRecorder screen;
  Console console{5, c.columns, 1, 1, &screen};
  EXPECT_EQ(console.rowsTaken(c.text), c.rows);
  // Written from row 1, the text ends on that row.
  console.placeCursor(1, 1);
  console.writeText(c.text);
  if (!c.text.empty()) {
    EXPECT_NE(trimmed(console, c.rows), "");
  }
  EXPECT_EQ(trimmed(console, c.rows + 1), "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConsoleRowsTaken,
    ::testing::Values(RowsCase{"Empty", 20, "", 1}, RowsCase{"OneShortRow", 20, "abc", 1},
                      // 20 fill the row and leave the wrap pending: still one row.
                      RowsCase{"ExactlyFull", 20, std::string(20, 'x'), 1},
                      RowsCase{"OneOver", 20, std::string(21, 'x'), 2},
                      RowsCase{"StatusLineAt20", 20, std::string(79, 'x'), 4},
                      RowsCase{"StatusLineAt40", 40, std::string(79, 'x'), 2},
                      RowsCase{"LineEndInside", 20, "ab\r\ncd", 3},
                      // A wide character that does not fit the row's last column starts the next.
                      RowsCase{"WideCharacters", 3, repeated(kWideGlyph, 3), 3},
                      RowsCase{"TabToTheEnd", 8, "abc\tdefg", 2}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConsoleTest, EveryOperationLeavesTheRealCursorWhereTheConsoleStands) {
  console.placeCursor(7, 9);
  EXPECT_EQ(screen.cursorRow, 7);
  EXPECT_EQ(screen.cursorColumn, 9);
  console.writeLine("x");
  EXPECT_EQ(screen.cursorRow, 8);
  EXPECT_EQ(screen.cursorColumn, 1);
}

// Texts written in UTF-8, as a terminal without a chosen locale takes them.
constexpr const char* kCafe = "Caf\xC3\xA9 au lait \xE2\x98\x95";
constexpr const char* kWide = "\xE6\xBC\xA2";  // an ideograph of two cells

TEST_F(ConsoleTest, Utf8LineTakesOneCellPerCharacterAndTwoForAWideOne) {
  console.placeCursor(5, 1);
  console.writeText(kCafe);
  // Thirteen characters of one cell and the cup of two: the cursor stands on column 16.
  expectAt(console, 5, 16);
  EXPECT_EQ(console.rowText(5), std::string(kCafe) + blanks(65));
  EXPECT_EQ(screen.characters, 2);
  EXPECT_EQ(screen.glyphs, 12);
}

TEST_F(ConsoleTest, WideCharacterThatDoesNotFitTheLastColumnGoesToTheNextRow) {
  // One cell first, so the fortieth wide character would need columns 80 and 81.
  console.placeCursor(5, 1);
  console.writeText("a" + repeated(kWide, 40));
  EXPECT_EQ(console.rowText(5), "a" + repeated(kWide, 39) + " ");
  EXPECT_EQ(console.rowText(6), std::string(kWide) + blanks(78));
  expectAt(console, 6, 3);
  // Two cells first: the fortieth fills columns 79 and 80, and a wrap is pending.
  console.placeCursor(10, 1);
  console.writeText("ab" + repeated(kWide, 39));
  EXPECT_EQ(console.rowText(10), "ab" + repeated(kWide, 39));
  expectAt(console, 11, 1);
  EXPECT_EQ(trimmed(console, 11), "");
}

TEST_F(ConsoleTest, RoomOnTheRowIsCountedInCellsNotBytes) {
  // Two wide characters take four cells (six bytes): from column 77 they fit.
  console.placeCursor(3, 77);
  console.writeText(repeated(kWide, 2));
  EXPECT_EQ(console.rowText(3), blanks(76) + repeated(kWide, 2));
  // From column 78 they do not: a line end comes first.
  console.placeCursor(6, 78);
  console.writeText(repeated(kWide, 2));
  EXPECT_EQ(trimmed(console, 6), "");
  EXPECT_EQ(console.rowText(7), repeated(kWide, 2) + blanks(76));
}

TEST_F(ConsoleTest, CombiningMarksTakeNoCellOfTheirOwn) {
  console.placeCursor(4, 1);
  // e with a combining acute accent, then a mark with nothing before it, after a tab.
  console.writeText("e\xCC\x81t\xC3\xA9\t\xCC\x81x");
  EXPECT_EQ(trimmed(console, 4), "e\xCC\x81t\xC3\xA9" + blanks(5) + " \xCC\x81x");
  expectAt(console, 4, 11);
}

TEST_F(ConsoleTest, Utf8ControlsThatWouldActOnTheTerminalAreShownAsStandIns) {
  console.placeCursor(4, 1);
  console.writeText(
      "a\xC2\x85"
      "b\xC2\x9B"
      "c\xE2\x80\xA8\xC3\xA9");
  EXPECT_EQ(trimmed(console, 4), "a?b?c?\xC3\xA9");
  expectAt(console, 4, 8);
}

TEST_F(ConsoleTest, WritingOverHalfAWideCharacterBlanksItsOtherHalf) {
  console.placeCursor(2, 1);
  console.writeText(repeated(kWide, 3) + "\xC3\xA9");
  console.placeCursor(2, 2);
  console.writeText("x");
  console.placeCursor(2, 5);
  console.writeText("y");
  EXPECT_EQ(trimmed(console, 2), " x" + std::string(kWide) + "y \xC3\xA9");
}

TEST_F(ConsoleTest, LinesThatAreNotUtf8KeepOneGlyphPerByte) {
  console.placeCursor(3, 1);
  const std::string text =
      "\xC9\xCD\xBB \x82t\x82 \xC3";  // box drawing, PC accents, a lone lead byte
  console.writeText(text);
  EXPECT_EQ(console.rowText(3).substr(0, 9), text);
  expectAt(console, 3, 10);
  EXPECT_EQ(screen.characters, 0);
}

TEST(ConsoleCharacterSet, ScreenOfPcBytesShowsUtf8LinesByteByByte) {
  ConsoleRecorder screen;
  screen.utf8 = false;
  Console console(25, 80, 1, 1, &screen);
  console.placeCursor(5, 1);
  console.writeText(kCafe);
  expectAt(console, 5, 18);
  EXPECT_EQ(screen.characters, 0);
  EXPECT_EQ(screen.glyphs, 17);
}

TEST_F(ConsoleTest, RedirectedOutputOfAUtf8LineIsItsBytes) {
  console.writeLine(kCafe);
  console.writeText(repeated(kWide, 41));
  EXPECT_EQ(screen.redirected, std::string(kCafe) + "\r\n" + repeated(kWide, 41));
}

TEST(ConsoleSize, HugeScreenKeepsRowsAndColumnsBeyond16BitsAndOnlyRowsThatHoldText) {
  ConsoleRecorder screen;
  Console console(65535, 65535, 40000, 32768, &screen);
  expectAt(console, 40000, 32768);
  console.placeCursor(65534, 1);
  console.writeLine("status");
  console.writeLine(std::string(70000, 'x'));
  EXPECT_EQ(screen.scrolls, 3);
  EXPECT_EQ(trimmed(console, 65531), "status");
  EXPECT_EQ(console.rowText(65532), std::string(65535, 'x'));
  EXPECT_EQ(trimmed(console, 65533), std::string(4465, 'x'));
  EXPECT_EQ(trimmed(console, 1), "");
  console.placeCursor(65535, 65535);
  expectAt(console, 65535, 65535);
}

}  // namespace
}  // namespace tagspin
