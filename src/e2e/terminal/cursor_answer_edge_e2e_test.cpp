// The cursor question at its edges. Not asked (keys typed ahead keep the question back), the
// run knows of no cursor place, so its first drawing moves the cursor explicitly, even where
// the run will end up anyway (the only row of a one-row screen). Answered, nothing more is
// awaited: a key after the answer that looks like one (Shift-F3 sends ESC [ 1 ; 2 R) stays for
// the next reader.
#include <gtest/gtest.h>

#include <string>

#include "test_support/files.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

TEST(CursorNotAsked, TheFirstDrawingMovesTheCursorWhereverItStood) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\n");
  TerminalHarness terminal;
  terminal.reportSize(1, 80);
  terminal.placeCursor(10, 5);
  // Taken in and echoed before the run: "ls -l" on row 10, the cursor on row 11 after it.
  terminal.typeLine("ls -l\r");
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  const std::string& output = terminal.output();
  EXPECT_EQ(output.find("\x1b[6n"), std::string::npos) << "asked with keys waiting";
  EXPECT_NE(output.find("\x1b[?25l\x1b"
                        "7\x1b[1;1HSRV>:Tagspin V2.13A  #1 TAGSPIN.TXT "),
            std::string::npos)
      << output;
  EXPECT_EQ(terminal.trimmedRow(10), "    ls -l");
  EXPECT_EQ(terminal.trimmedRow(11), "");
}

TEST(CursorAnswered, AKeyLikeAnAnswerBehindTheAnswerStaysForTheNextReader) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first line\r\nsecond line\r\n");
  TerminalHarness terminal;
  terminal.placeCursor(10, 5);
  terminal.holdAnswers(true);
  terminal.start(dir.path());
  ASSERT_TRUE(terminal.waitForOutput("\x1b[6n")) << terminal.screenText();
  terminal.holdAnswers(false);
  terminal.type("\x1b[1;2R");
  ASSERT_EQ(terminal.wait(), 0) << terminal.screenText();
  EXPECT_EQ(terminal.cursorRow(), 10);
  EXPECT_EQ(terminal.cursorColumn(), 5);
  EXPECT_EQ(terminal.takeInput(), "\x1b[1;2R");
}

}  // namespace
}  // namespace tagspin
