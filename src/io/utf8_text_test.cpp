/*
 * Two table-driven suites check UTF-8 handling: one passes whole lines to isMultiByteUtf8, the
 * other passes texts to firstUtf8Character and compares length, width and printability. A row's
 * name labels its test and its printed form, so it must be unique within its suite and hold only
 * letters, digits or underscores.
 */
#include "io/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin {
namespace {

struct LineCase {
  const char* name;
  std::string text;
  bool multiByteUtf8;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failure would show the struct
// as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class MultiByteUtf8 : public ::testing::TestWithParam<LineCase> {};

TEST_P(MultiByteUtf8, TellsUtf8LinesFromPcLines) {
  EXPECT_EQ(isMultiByteUtf8(GetParam().text), GetParam().multiByteUtf8);
}

// One bad sequence rejects the whole line: ValidThenPcByte decodes C3 A9, then fails at 82. The
// last two rows straddle the upper limit: F4 8F BF BF is U+10FFFF, F4 90 80 80 would be 0x110000.
// A hex escape swallows every hex digit after it, so text starting with a to f needs a split
// literal.
INSTANTIATE_TEST_SUITE_P(
    Lines, MultiByteUtf8,
    ::testing::Values(LineCase{"Empty", "", false}, LineCase{"Ascii", "plain \x01\x1b text", false},
                      LineCase{"Cafe", "Caf\xC3\xA9 au lait \xE2\x98\x95", true},
                      LineCase{"FourBytes", "\xF0\x9F\x98\x80", true},
                      LineCase{"PcBoxAndAccent", "\xC9\xCD\xBB \x82t\x82", false},
                      LineCase{"LoneContinuation", "\x82", false},
                      LineCase{"Truncated", "Caf\xC3", false},
                      LineCase{"ValidThenPcByte", "Caf\xC3\xA9 \x82", false},
                      LineCase{"Overlong", "\xC0\xAF", false},
                      LineCase{"Surrogate", "\xED\xA0\x80", false},
                      LineCase{"BeyondUnicode", "\xF4\x90\x80\x80", false},
                      LineCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", true}),
    [](const auto& test) { return std::string(test.param.name); });

struct CharacterCase {
  const char* name;
  std::string text;
  size_t length;
  int width;
  bool printable;
};

void PrintTo(const CharacterCase& c, std::ostream* os) { *os << c.name; }

class FirstUtf8Character : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(FirstUtf8Character, TakesTheCellsOfTheWidthTable) {
  const CharacterCase& c = GetParam();
  const Utf8Character character = firstUtf8Character(c.text);
  EXPECT_EQ(character.length, c.length);
  EXPECT_EQ(character.width, c.width);
  EXPECT_EQ(character.printable, c.printable);
}

// The x after EAcute shows that only the first character counts. Unprintable rows expect width 1,
// which firstUtf8Character sets without asking the width table.
INSTANTIATE_TEST_SUITE_P(
    Characters, FirstUtf8Character,
    ::testing::Values(CharacterCase{"EAcute", "\xC3\xA9x", 2, 1, true},
                      CharacterCase{"HotBeverage", "\xE2\x98\x95", 3, 2, true},
                      CharacterCase{"Ideograph", "\xE6\xBC\xA2", 3, 2, true},
                      CharacterCase{"Emoji", "\xF0\x9F\x98\x80", 4, 2, true},
                      CharacterCase{"CombiningAcute", "\xCC\x81", 2, 0, true},
                      CharacterCase{"ZeroWidthJoiner", "\xE2\x80\x8D", 3, 0, true},
                      CharacterCase{"NextLineControl", "\xC2\x85", 2, 1, false},
                      CharacterCase{"ControlSequenceIntroducer", "\xC2\x9B", 2, 1, false},
                      CharacterCase{"LineSeparator", "\xE2\x80\xA8", 3, 1, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
