#include "host/text/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin::host {
namespace {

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
  TextBytes bytes;
  std::string text;
  std::string shown;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TerminalText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TerminalText, ShowsWhatWouldActOnTheTerminalAsStandIns) {
  const TextCase& c = GetParam();
  const CharacterSet set = c.utf8 ? CharacterSet{} : latin1();
  std::string shown;
  for (size_t at = 0; at < c.text.size();) {
    at += appendShown(shown, std::string_view(c.text).substr(at), c.bytes, set);
  }
  EXPECT_EQ(shown, c.shown);
  if (c.bytes == TextBytes::kCharacters) {
    EXPECT_EQ(terminalSafeText(c.text, set), c.shown);
  }
}

constexpr TextBytes kPc = TextBytes::kPcGlyphs;
constexpr TextBytes kOwn = TextBytes::kCharacters;

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalText,
    ::testing::Values(
        TextCase{"PlainLineKeepsItsLineFeed", true, kOwn, "tagspin: TAGSPIN.TXT\n",
                 "tagspin: TAGSPIN.TXT\n"},
        TextCase{"ControlsAndDelete", true, kOwn, "C:\\\x1b[2J\r\x07\x7f\\X\n", "C:\\?[2J???\\X\n"},
        // The edges: 0x1F and 0x7F act on the terminal, 0x20 and 0x7E do not.
        TextCase{"AsciiEdges", true, kOwn, "\x1f\x20\x7e\x7f", "? ~?"},
        // U+00E9 and U+00A0 stay; U+009F, U+009B (CSI), the lone byte 0x9D, a truncated
        // sequence and the line separator do not.
        TextCase{"Utf8", true, kOwn, "caf\xC3\xA9 \xC2\x9B \x9D \xC2\x9F\xC2\xA0 \xE2\x80\xA8 \xC3",
                 "caf\xC3\xA9 ? ? ?\xC2\xA0 ? ?"},
        TextCase{"Latin1", false, kOwn, "caf\xE9 \x9B\x9D\x9F\xA0\x1b\n", "caf\xE9 ???\xA0?\n"},
        // PC glyphs are glyphs on a UTF-8 terminal, controls and bytes 128 to 159 included.
        TextCase{"PcGlyphsUtf8", true, kPc, std::string("\xC9\x82\x1b\x7f \0x", 7),
                 "\xE2\x95\x94\xC3\xA9\xE2\x86\x90\xE2\x8C\x82  x"},
        // On a one-byte terminal the bytes it shows, byte 0 as its blank, the rest stand-ins.
        TextCase{"PcGlyphsLatin1", false, kPc, std::string("\xC9\x82\x1b\x7f\x9f\xA0 \0x", 9),
                 "\xC9????\xA0  x"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin::host
