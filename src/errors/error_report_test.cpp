#include "errors/error_report.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/console_recorder.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

class ErrorReport : public ::testing::Test {
 protected:
  std::string row12() const { return console.rowText(12); }

  ConsoleRecorder screen;
  Console console{25, 80, 5, 5, &screen};
  RunState state;
};

TEST_F(ErrorReport, ShowsNumberAndMessageOnRow12FromColumn12OnAClearedScreen) {
  console.placeCursor(3, 1);
  console.writeText("old text");
  reportError(state, console, 53);
  EXPECT_EQ(screen.clears, 1);
  EXPECT_EQ(console.rowText(3), std::string(80, ' '));
  // "Execution Error #" in columns 12-28, a blank, 53 in 30-31, blanks in 32-33, the message.
  EXPECT_EQ(row12(), std::string(11, ' ') + "Execution Error # 53  File NOT found" +
                         std::string(80 - 11 - 36, ' '));
  EXPECT_EQ(console.cursorRow(), 13);
  EXPECT_EQ(console.cursorColumn(), 1);
  EXPECT_EQ(state.errorNumber, 53);
  EXPECT_EQ(state.errorMessage, "File NOT found");
}

TEST_F(ErrorReport, ANumberWithoutAnEntryFirstInARunShowsAnEmptyMessage) {
  reportError(state, console, 15);
  // The row ends in the two blanks after the number.
  EXPECT_EQ(screen.redirected, "Execution Error # 15  \r\n");
  EXPECT_EQ(state.errorMessage, "");
}

TEST_F(ErrorReport, ANumberWithoutAnEntryKeepsThePreviousMessage) {
  reportError(state, console, 61);
  screen.redirected.clear();
  reportError(state, console, 15);
  EXPECT_EQ(screen.redirected, "Execution Error # 15  Disk full\r\n");
  EXPECT_EQ(row12().substr(11, 31), "Execution Error # 15  Disk full");
  EXPECT_EQ(state.errorNumber, 15);
}

TEST_F(ErrorReport, ThreeDigitNumbersShiftTheMessage) {
  reportError(state, console, 255);
  EXPECT_EQ(screen.redirected, "Execution Error # 255  \r\n");
  reportError(state, console, 5);
  EXPECT_EQ(row12().substr(11, 42), "Execution Error # 5  Illegal function call");
}

// A terminal shorter than 12 rows or narrower than 12 columns has no row 12, column 12, so
// placing the report fails with 5 while it is being shown: the run then ends with the default
// report, waits for a key at a terminal, exits with 255 and logs nothing, and the failure
// that was trapped (a missing trail text file, say) is never named. Showing the report as
// near to its place as the screen allows would keep the log record; left disabled because the
// trap's own test relies on this very failure to reach the default report while handling.
TEST(ErrorReportOnASmallScreen, IsShownAsNearToRow12Column12AsTheScreenAllows) {
  struct Case {
    int rows, columns;
    int row, column;  // where "Execution Error #" starts
  };
  // 10 by 40: started on row 9, the message wraps to the next row and both scroll up twice.
  for (const Case& c : {Case{10, 40, 7, 12}, Case{25, 10, 12, 10}, Case{2, 5, 1, 5}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " by " << c.columns);
    ConsoleRecorder screen;
    Console console{c.rows, c.columns, 1, 1, &screen};
    RunState state;
    EXPECT_EQ(testing::errorOf([&] { reportError(state, console, 53); }), 0);
    EXPECT_EQ(screen.redirected, "Execution Error # 53  File NOT found\r\n");
    if (c.columns >= 12 + 17) {
      EXPECT_EQ(console.rowText(c.row).substr(c.column - 1, 17), "Execution Error #");
      EXPECT_EQ(console.rowText(c.row + 1).substr(0, 14), "File NOT found");
    }
  }
}

}  // namespace
}  // namespace tagspin
