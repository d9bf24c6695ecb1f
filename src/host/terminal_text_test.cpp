/*
 * Checks terminalSafeText against a table of inputs with the exact text expected back, in UTF-8
 * and in a single-byte set built by hand.
 */
#include "host/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin::host {
namespace {

// Bytes 127 to 159 stay unset, so 0x9B and 0x9D turn into '?' while 0xA0 is kept.
CharacterSet latin1() {
  CharacterSet set;
  set.utf8 = false;
  for (int byte = 32; byte < 127; ++byte) set.printable.set(static_cast<size_t>(byte));
  for (int byte = 160; byte < 256; ++byte) set.printable.set(static_cast<size_t>(byte));
  return set;
}

struct TextCase {
  const char* name;
  bool utf8;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TerminalSafeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TerminalSafeText, ShowsWhatWouldActOnTheTerminalAsStandIns) {
  const TextCase& c = GetParam();
  // The UTF-8 rows rely on a default-built set having utf8 on; otherwise each byte of U+00E9 would
  // be looked up in printable by itself.
  EXPECT_EQ(terminalSafeText(c.text, c.utf8 ? CharacterSet{} : latin1()), c.shown);
}

// In ControlsAndDelete only the ESC of the sequence is replaced, which leaves "[2J" as plain text;
// CR, BEL and DEL give the three '?' after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalSafeText,
    ::testing::Values(TextCase{"PlainLineKeepsItsLineFeed", true, "tagspin: TAGSPIN.TXT\n",
                               "tagspin: TAGSPIN.TXT\n"},
                      TextCase{"ControlsAndDelete", true, "C:\\\x1b[2J\r\x07\x7f\\X\n",
                               "C:\\?[2J???\\X\n"},
                      // U+00E9 stays; U+009B (CSI) and the lone byte 0x9D do not.
                      TextCase{"Utf8", true, "caf\xC3\xA9 \xC2\x9B \x9D", "caf\xC3\xA9 ? ?"},
                      TextCase{"Latin1", false, "caf\xE9 \x9B\x9D\xA0", "caf\xE9 ??\xA0"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin::host
