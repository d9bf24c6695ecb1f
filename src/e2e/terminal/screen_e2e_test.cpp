// What the real program draws at an emulated terminal: UTF-8 taglines as written, PC lines as
// PC glyphs, the caller's character set, and a terminal too large to model cell by cell.
#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "display/status_line.h"
#include "test_support/files.h"
#include "test_support/locales.h"
#include "test_support/terminal_modes.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::ByteLocales;
using testing::expectSameModes;
using testing::readFile;
using testing::repeated;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

constexpr const char* kCafe = "Caf\xC3\xA9 au lait \xE2\x98\x95";
constexpr const char* kWide = "\xE6\xBC\xA2";  // an ideograph of two cells

class ScreenRun : public ::testing::Test {
 protected:
  // Runs the program on a trail text file of the one line, from row 10, column 5.
  int runOn(const std::string& line, const std::vector<std::string>& arguments = {}) {
    writeFile("TAGSPIN.TXT", line + "\r\n");
    for (int r = 1; r <= 25; ++r) {
      terminal.draw("\x1b[" + std::to_string(r) + ";1Hold row " + std::to_string(r));
    }
    terminal.placeCursor(10, 5);
    before = terminal.modes();
    terminal.start(dir.path(), arguments);
    return terminal.wait();
  }

  void expectCursorBack() {
    EXPECT_EQ(terminal.cursorRow(), 10);
    EXPECT_EQ(terminal.cursorColumn(), 5);
    EXPECT_TRUE(terminal.cursorVisible());
    expectSameModes(before, terminal.modes());
  }

  TempDir dir;
  TerminalHarness terminal;
  termios before{};
};

TEST_F(ScreenRun, Utf8LineAppearsAsWritten) {
  ASSERT_EQ(runOn(kCafe), 0) << terminal.output();
  EXPECT_EQ(terminal.row(22).substr(0, 79), composeStatusLine(0, "TAGSPIN.TXT"));
  EXPECT_EQ(terminal.trimmedRow(23), kCafe);
  EXPECT_EQ(terminal.trimmedRow(24), "");
  EXPECT_EQ(terminal.trimmedRow(25), "old row 25");
  expectCursorBack();
  EXPECT_EQ(readFile("TAGSPIN.SAY"), std::string(kCafe) + "\r\n");
}

TEST_F(ScreenRun, WideLineLongerThanTheScreenWrapsWhereTheTerminalWrapsIt) {
  // 81 cells: the fortieth wide character does not fit column 80 and starts the next row.
  const std::string line = "a" + repeated(kWide, 40);
  ASSERT_EQ(runOn(line), 0) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(21).substr(0, 5), "SRV>:");
  EXPECT_EQ(terminal.trimmedRow(22), "a" + repeated(kWide, 39));
  EXPECT_EQ(terminal.trimmedRow(23), kWide);
  EXPECT_EQ(terminal.trimmedRow(24), "");
  EXPECT_EQ(terminal.trimmedRow(20), "old row 23");  // three rows scrolled, not more
  expectCursorBack();

  // The emulator, given the same bytes to wrap by itself, breaks the line at the same place.
  TerminalHarness plain;
  plain.draw(line);
  EXPECT_EQ(plain.row(1), terminal.row(22));
  EXPECT_EQ(plain.row(2), terminal.row(23));
}

TEST_F(ScreenRun, PcLineKeepsItsGlyphsEvenWhereAPartOfItIsUtf8) {
  // Box drawing and PC accents, then a valid UTF-8 e acute followed by a PC byte.
  ASSERT_EQ(runOn("\xC9\xCD\xBB \x82t\x82 \xC3\xA9\x82"), 0) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(23), "╔═╗ été ├⌐é");
  expectCursorBack();
}

// The same line at terminals of other character sets, as the caller's locale names them.
struct CharacterSetCase {
  const char* name;
  const char* lang;
  bool installed;     // the locale is built for the test (LOCPATH)
  std::string shown;  // the bytes of the selected line as they reach the terminal
};

void PrintTo(const CharacterSetCase& c, std::ostream* os) { *os << c.name; }

class ScreenCharacterSet : public ScreenRun,
                           public ::testing::WithParamInterface<CharacterSetCase> {};

TEST_P(ScreenCharacterSet, LineReachesTheTerminalInItsCharacterSet) {
  const CharacterSetCase& c = GetParam();
  if (c.installed) {
    // Built once for all cases, removed when the tests end.
    static const ByteLocales locales;
    if (!locales.built()) GTEST_SKIP() << locales.why();
    terminal.setEnvironment("LOCPATH", locales.path());
  }
  if (c.lang) terminal.setEnvironment("LANG", c.lang);
  // Box drawing, a PC accent, an escape byte and a UTF-8 e acute.
  ASSERT_EQ(runOn("\xC9\xCD\xBB \x82t \x1b[31m \xC3\xA9"), 0) << terminal.output();
  EXPECT_NE(terminal.output().find(c.shown), std::string::npos) << terminal.output();
  expectCursorBack();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ScreenCharacterSet,
    ::testing::Values(
        // No locale chosen, or a UTF-8 one: the PC glyphs in UTF-8.
        CharacterSetCase{"NoLocale", nullptr, false,
                         "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xA9t \xE2\x86\x90[31m "
                         "\xE2\x94\x9C\xE2\x8C\x90"},
        CharacterSetCase{"CUtf8", "C.UTF-8", false,
                         "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xA9t \xE2\x86\x90[31m "
                         "\xE2\x94\x9C\xE2\x8C\x90"},
        // A PC terminal: the bytes as they are, the escape byte replaced.
        CharacterSetCase{"Ibm437", "en_US.IBM437", true, "\xC9\xCD\xBB \x82t ?[31m \xC3\xA9"},
        CharacterSetCase{"Cp437NotInstalled", "xx_YY.CP437", false,
                         "\xC9\xCD\xBB \x82t ?[31m \xC3\xA9"},
        // A Latin-1 terminal: bytes 128 to 159 would be controls there.
        CharacterSetCase{"Latin1", "en_US.ISO-8859-1", true, "\xC9\xCD\xBB ?t ?[31m \xC3\xA9"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ScreenRun, RedirectedOutputCarriesTheLineAsItIsWhateverTheLocale) {
  for (const char* lang : {"C.UTF-8", "xx_YY.CP437"}) {
    SCOPED_TRACE(lang);
    TerminalHarness at;
    at.setEnvironment("LANG", lang);
    writeFile("TAGSPIN.TXT", std::string(kCafe) + "\r\n");
    writeFile("TAGSPIN.LIN", "1\r\n");
    at.placeCursor(10, 5);
    at.start(dir.path(), {}, dir.path() + "/out.txt");
    ASSERT_EQ(at.wait(), 0) << at.output();
    EXPECT_EQ(readFile("out.txt"), composeStatusLine(0, "TAGSPIN.TXT") + "\r\n" + kCafe + "\r\n");
  }
}

TEST(HugeTerminal, RunsInLittleMemoryAndGivesTheTerminalBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit allows";
#endif
#endif
  TempDir dir;
  writeFile("TAGSPIN.TXT", "first line\r\n");
  // The emulator stays 25 by 80; the program is told 65535 by 65535, and answers the cursor
  // question beyond row 32767.
  TerminalHarness terminal;
  terminal.reportSize(65535, 65535);
  terminal.limitAddressSpace(64u << 20);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  terminal.start(dir.path());
  ASSERT_TRUE(terminal.waitForOutput("\x1b[6n")) << terminal.output();
  terminal.type("\x1b[40000;300R");
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "first line\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "1\r\n");
  // The status line from the text area's last row; the cursor back on row 40000.
  EXPECT_NE(terminal.output().find("\x1b[65534;1HSRV>:"), std::string::npos) << terminal.output();
  EXPECT_NE(terminal.output().find("\x1b[40000;300H"), std::string::npos) << terminal.output();
  EXPECT_TRUE(terminal.cursorVisible());
  expectSameModes(before, terminal.modes());
}

}  // namespace
}  // namespace tagspin
