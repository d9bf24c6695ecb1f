// The two lines and the error report at terminals of every size from 20 by 5 to 300 by 100:
// each stays whole, in its order and on the screen, and the cursor comes back.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "test_support/files.h"
#include "test_support/line_one_status_line.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::kLineOneStatusLine;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

struct Size {
  int columns, rows;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.columns << "x" << s.rows; }

enum class Start { kTop, kMiddle, kBottom };

void PrintTo(Start start, std::ostream* os) {
  *os << (start == Start::kTop      ? "from the top"
          : start == Start::kMiddle ? "from the middle"
                                    : "from the bottom");
}

int startRow(Start start, int rows) {
  switch (start) {
    case Start::kTop:
      return 1;
    case Start::kMiddle:
      return (rows + 1) / 2;
    case Start::kBottom:
      break;
  }
  return rows;
}

// The screen's text with every run of blanks and row ends made one blank.
std::string collapsed(const std::string& screen) {
  std::string words;
  for (char c : screen) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (words.empty() || words.back() == ' ')) continue;
    words += blank ? ' ' : c;
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

class ScreenSize : public ::testing::TestWithParam<std::tuple<Size, Start>> {
 protected:
  void SetUp() override {
    size = std::get<0>(GetParam());
    row = startRow(std::get<1>(GetParam()), size.rows);
  }
  // Runs the program from row, column 3 (column 1 on a screen narrower than 3). The line on
  // standard error, which a failed run writes where the cursor went back, goes to a file: the
  // screen then shows what the run drew alone.
  void run(TerminalHarness& terminal) {
    for (int r = 1; r <= size.rows; ++r) {
      terminal.draw("\x1b[" + std::to_string(r) + ";1Hold " + std::to_string(r));
    }
    terminal.placeCursor(row, 3);
    testing::Launch launch;
    launch.stderrPath = dir.path() + "/stderr.txt";
    terminal.start(dir.path(), {}, launch);
    ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
    EXPECT_EQ(terminal.cursorRow(), row == size.rows - 1 ? size.rows : row);
    EXPECT_EQ(terminal.cursorColumn(), 3);
    EXPECT_TRUE(terminal.cursorVisible());
  }

  Size size{};
  int row = 1;
  TempDir dir;
};

TEST_P(ScreenSize, StatusLineAndSelectedLineStayWholeInOrderAndOnTheScreen) {
  writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\n");
  TerminalHarness terminal(size.rows, size.columns);
  run(terminal);
  // The status line from the start of a row, wrapped over as many whole rows as it needs.
  const int statusRows = (79 + size.columns - 1) / size.columns;
  int first = 0;
  for (int r = 1; r <= size.rows; ++r) {
    if (terminal.row(r).rfind("SRV>:", 0) == 0) {
      EXPECT_EQ(first, 0) << "a second status line on row " << r << "\n" << terminal.screenText();
      first = r;
    }
  }
  ASSERT_GT(first, 0) << terminal.screenText();
  ASSERT_LE(first + statusRows, size.rows) << terminal.screenText();
  std::string status;
  for (int r = first; r < first + statusRows; ++r) status += terminal.row(r);
  EXPECT_EQ(status.substr(0, 79), kLineOneStatusLine) << terminal.screenText();
  EXPECT_EQ(terminal.trimmedRow(first + statusRows), "first line") << terminal.screenText();
}

TEST_P(ScreenSize, ErrorReportStaysWholeInOrderAndOnTheScreen) {
  TerminalHarness terminal(size.rows, size.columns);
  run(terminal);
  EXPECT_NE(collapsed(terminal.screenText()).find("Execution Error # 53 File NOT found"),
            std::string::npos)
      << terminal.screenText();
  EXPECT_EQ(terminal.screenText().find("old"), std::string::npos) << terminal.screenText();
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Size, Start>>& info) {
  const Size s = std::get<0>(info.param);
  const char* starts[] = {"FromTop", "FromMiddle", "FromBottom"};
  return std::to_string(s.columns) + "x" + std::to_string(s.rows) +
         starts[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenSize,
    ::testing::Combine(::testing::Values(Size{20, 5}, Size{20, 6}, Size{20, 7}, Size{26, 5},
                                         Size{27, 5}, Size{39, 5}, Size{40, 5}, Size{40, 10},
                                         Size{79, 5}, Size{80, 5}, Size{80, 24}, Size{80, 25},
                                         Size{132, 43}, Size{20, 100}, Size{300, 5},
                                         Size{300, 100}),
                       ::testing::Values(Start::kTop, Start::kMiddle, Start::kBottom)),
    caseName);

}  // namespace
}  // namespace tagspin
