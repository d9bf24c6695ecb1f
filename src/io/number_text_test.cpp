/*
 * Checks the conversions between numbers and text, and the single-precision storing and adding,
 * against fixed inputs and exact results. Most tests walk a table of cases in a loop, with a trace
 * that names the failing row. Where a call may raise, errorOf gives the error's number, or 0 when
 * nothing was raised, so one column covers both outcomes. Some checks chain the functions in the
 * order parse, store, write, since a text can parse as a double and still be too large to store.
 */
#include "io/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/run_error.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::errorOf;

constexpr float kLargestSingle = std::numeric_limits<float>::max();
// For a floating type min() is the smallest positive normal value, 2^-126, not the most negative
// one. storeSingle flushes what lies below it.
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// Fixed form needs at most 7 digits before the point and at most 7 places after it. With the value
// as 0.d1d2... times 10^exponent, 0.0000001 has 1 digit and exponent -6, so 1 + 6 = 7 places and
// it stays fixed. 0.00000015 has 2 digits and needs 8 places, so it turns to 1.5E-07. Likewise
// .1234567 needs 7 places, but 0.01234567 needs 8.
TEST(NumberText, WritesSevenSignificantDigitsInFixedOrExponentForm) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {1.0f, " 1"},
      {-1.0f, "-1"},
      {42.0f, " 42"},
      {100.0f, " 100"},
      {0.5f, " .5"},
      {-0.25f, "-.25"},
      {2.5f, " 2.5"},
      {-3.5f, "-3.5"},
      {0.1f, " .1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {12345.67f, " 12345.67"},
      {1234567.0f, " 1234567"},
      {1234567.5f, " 1234568"},
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {10000001.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {16777216.0f, " 1.677722E+07"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},
      {0.00000001f, " 1E-08"},
      {1e9f, " 1E+09"},  // the last exponent written with a leading zero
      {1e10f, " 1E+10"},
      {1e-10f, " 1E-10"},
      {0.01234567f, " 1.234567E-02"},
      {0.1234567f, " .1234567"},
      {0.000001f, " .000001"},
      {kLargestSingle, " 3.402823E+38"},
      {-kLargestSingle, "-3.402823E+38"},
      {kSmallestNormal, " 1.175494E-38"},
      // The rounding carry runs through the 9s and the trailing zeros drop.
      {1299999.5f, " 1300000"},
      {129999.95f, " 130000"},     // held as 129999.953125
      {0.99999994f, " .9999999"},  // the largest value below 1: its 8th digit is 4
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numberText(c.value), c.text);
  }
}

// Trimming takes off the blank that stands for a plus sign; a minus sign is no blank and stays.
TEST(NumberText, TrimmedAsThePositionFileAndStatusLineUseIt) {
  EXPECT_EQ(trimLeadingBlanks(numberText(0.0f)), "0");
  EXPECT_EQ(trimLeadingBlanks(numberText(2.0f)), "2");
  EXPECT_EQ(trimLeadingBlanks(numberText(-4.0f)), "-4");
  EXPECT_EQ(trimLeadingBlanks(numberText(3.5f)), "3.5");
  EXPECT_EQ(trimLeadingBlanks(numberText(10000000.0f)), "1E+07");
}

TEST(NumberText, IntegerTextHasSignCharacterAndNoTrailingBlank) {
  struct Case {
    int16_t value;
    const char* text;
  };
  // -32768 has no positive counterpart in 16 bits, so its digits come out right only because
  // integerText widens to int before taking the magnitude.
  const Case cases[] = {
      {0, " 0"}, {53, " 53"}, {-1, "-1"}, {32767, " 32767"}, {-32768, "-32768"}, {7, " 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(integerText(c.value), c.text);
  }
}

TEST(NumberText, TrimLeadingBlanksRemovesOnlyCode32) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Trimming stops at the first character that is not a blank, so a leading tab also protects the
  // blank behind it. Blanks inside or at the end stay.
  const Case cases[] = {
      {"   7", "7"},   {"\t 7", "\t 7"}, {"   ", ""},        {"", ""},
      {" \t7", "\t7"}, {"7  ", "7  "},   {"  a b ", "a b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    EXPECT_EQ(trimLeadingBlanks(c.text), c.trimmed);
  }
}

TEST(NumberText, ParseNumberReadsTheNumberAtTheStart) {
  struct Case {
    std::string text;
    double value;
    int error;  // 0 when the text parses
  };
  // With a "1" in front, these zeros fill the 128-character window exactly, so a "5" or "%" after
  // them is never seen. With one zero fewer, the "%" is the 128th character and is judged, and
  // 1e126 is no 16-bit integer.
  const std::string zeros127(127, '0');
  // Radix values are reinterpreted by size: up to &HFFFF as signed 16 bits, above that as signed
  // 32 bits. So &HFFFF and &HFFFFFFFF both give -1, while &H10000 gives 65536.
  const Case cases[] = {
      {"2", 2, 0},
      {"  17", 17, 0},
      {"17 lines", 17, 0},
      {"1 2", 12, 0},
      {"-3", -3, 0},
      {"+3", 3, 0},
      {"2.5", 2.5, 0},
      {".5", 0.5, 0},
      {"5.", 5, 0},
      {"1E+07", 10000000, 0},
      {"1e3", 1000, 0},
      {"1D2", 100, 0},
      {"1.2.3", 1.2, 0},
      {"1,000", 1, 0},
      {"&H10", 16, 0},
      {"&HFFFF", -1, 0},
      {"&O17", 15, 0},
      {"&17", 15, 0},
      {"5%", 5, 0},
      {"5.5%", 0, kTypeMismatch},
      {"40000%", 0, kTypeMismatch},
      {"", 0, 0},
      {"abc", 0, 0},
      {"1E999", 0, kOverflow},
      {"1E39", 1e39, 0},

      // Leading skip, and what a decimal number passes over inside it.
      {"\t\n 5", 5, 0},
      {"\r5", 5, 0},
      {"- 5", -5, 0},
      {"1 2\t3\r\n4", 1234, 0},
      {"1 e 3", 1000, 0},
      {"5 days", 5, 0},  // "d" is an exponent letter without digits
      {"1E", 1, 0},
      {"1E+", 1, 0},
      {"1e-3", 0.001, 0},
      {"0.1", 0.1, 0},
      {"1..5", 1, 0},
      {"99999999999999999999", 1e20, 0},
      {"123456789012345678", 123456789012345678.0, 0},

      // Texts without a number.
      {"   ", 0, 0},
      {"$5", 0, 0},
      {"E5", 0, 0},
      {"%", 0, 0},
      {"-", 0, 0},

      // Type suffixes.
      {"5 %", 5, 0},
      {"5 !", 5, 0},
      {"5.5 #", 5.5, 0},
      {"1E3!", 1000, 0},
      {"-5%", -5, 0},
      {"-32768%", -32768, 0},
      {"32767%", 32767, 0},
      {"32768%", 0, kTypeMismatch},
      {"-32769%", 0, kTypeMismatch},
      {"5E0%", 0, kTypeMismatch},
      {"5.%", 0, kTypeMismatch},
      {"5&", 5, 0},
      {"12345678901&", 12345678901.0, 0},
      {"5.&", 0, kTypeMismatch},
      {"1D2&", 0, kTypeMismatch},
      {"5 x%", 5, 0},  // the number ended at "x"; no suffix follows it

      // Exponent limits of double precision.
      {"1E-999", 0, 0},
      {"-1E-999", 0, 0},
      {"0E999", 0, 0},
      {"1E99999999999999999999999999", 0, kOverflow},
      {"1E-99999999999999999999999999", 0, 0},
      {"1.7976931348623157E308", std::numeric_limits<double>::max(), 0},
      {"1.8E308", 0, kOverflow},
      {"-1.8E308", 0, kOverflow},
      {"4.9E-324", std::numeric_limits<double>::denorm_min(), 0},

      // Radix forms.
      {"&HFFFFFFFF", -1, 0},
      {"&H10000", 65536, 0},
      {"&H7FFFFFFF", 2147483647, 0},
      {"&H80000000", -2147483648.0, 0},
      {"&H8000", -32768, 0},
      {"&h1f", 31, 0},
      {"&o777", 511, 0},
      {"&8", 0, 0},
      {"&H 10", 0, 0},
      {"&H000000000000000000001", 1, 0},
      {"&H100000000", 0, kOverflow},
      {"&HFFFF%", -1, 0},
      {"&H10000%", 0, kTypeMismatch},
      {"&H10!", 16, 0},
      {"&H10&", 16, 0},

      // Only 128 characters after the leading skip are read.
      {"1" + zeros127, 1e127, 0},
      {std::string(10, ' ') + "1" + zeros127 + "5", 1e127, 0},
      {"1" + zeros127 + "%", 1e127, 0},
      {"1" + zeros127.substr(1) + "%", 0, kTypeMismatch},
      {"0." + std::string(100, '0') + "1", 1e-101, 0},
      {"0." + std::string(125, '0') + "1", 1e-126, 0},
      {"0." + std::string(126, '0') + "1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    double value = 0;
    EXPECT_EQ(errorOf([&] { value = parseNumber(c.text); }), c.error);
    if (c.error == 0) {
      // Exact equality holds because decimal text is converted to the nearest double, as the
      // literals are. It cannot tell -0.0 from 0.0, so the sign of a zero needs its own test.
      EXPECT_EQ(value, c.value);
    }
  }
}

// A sign is a character of the number even with no digit after it: the value is 0 with that
// sign, and a suffix after it is judged as after a whole number.
TEST(NumberText, ASignWithoutDigitsIsAZeroOfThatSign) {
  struct Case {
    std::string text;
    bool negative;  // the sign of the zero it gives
    int error;
  };
  // In "-e5" the exponent is not read, because an exponent letter counts only after a digit. In
  // "-.%" the point makes the number not whole, which "%" refuses. For "x" no character is taken,
  // so the zero is a plain one.
  const Case cases[] = {
      {"-", true, 0},   {"+", false, 0},
      {"- x", true, 0}, {"  -\r", true, 0},
      {"-%", true, 0},  {"-&", true, 0},
      {"-!", true, 0},  {"-e5", true, 0},
      {"-.", true, 0},  {"-.%", false, kTypeMismatch},
      {"x", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "]");
    // Starts at 1 so that a zero found afterwards must have come from the parser.
    double value = 1;
    EXPECT_EQ(errorOf([&] { value = parseNumber(c.text); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(value, 0.0);
      EXPECT_EQ(std::signbit(value), c.negative);
    }
  }
}

TEST(NumberText, StoringAsSingleOverflowsAtHalfwayTo2Pow128) {
  // This is 2^128 - 2^103; the largest single is 2^128 - 2^104. The tie goes to 2^128, the even
  // neighbour, so the limit itself must already overflow, while the double just below it still
  // rounds down.
  const double halfway = 0x1.ffffffp127;  // between the largest single value and 2^128
  EXPECT_EQ(errorOf([] { storeSingle(parseNumber("1E39")); }), kOverflow);
  EXPECT_EQ(storeSingle(parseNumber("3.4028235E+38")), kLargestSingle);
  EXPECT_EQ(storeSingle(static_cast<double>(kLargestSingle)), kLargestSingle);
  EXPECT_EQ(storeSingle(std::nextafter(halfway, 0.0)), kLargestSingle);
  EXPECT_EQ(errorOf([&] { storeSingle(halfway); }), kOverflow);
  EXPECT_EQ(errorOf([&] { storeSingle(-halfway); }), kOverflow);
  EXPECT_EQ(errorOf([] { storeSingle(std::numeric_limits<double>::infinity()); }), kOverflow);
}

TEST(NumberText, StoringAsSingleRoundsToNearestEvenAndFlushesBelowNormal) {
  struct Case {
    double value;
    float stored;
  };
  const double smallestNormal = 0x1p-126;
  // Rounding comes before the flush: a double just under 2^-126 rounds up to it and is kept, while
  // 2^-126 - 2^-149 is exactly a subnormal single and becomes 0.
  const Case cases[] = {
      {0.1, 0.1f},
      {16777217.0, 16777216.0f},  // tie: to the even neighbour below
      {16777219.0, 16777220.0f},  // tie: to the even neighbour above
      {-16777219.0, -16777220.0f},
      {smallestNormal, kSmallestNormal},
      {std::nextafter(smallestNormal, 0.0), kSmallestNormal},
      {smallestNormal - 0x1p-150, kSmallestNormal},  // tie with the largest subnormal
      {smallestNormal - 0x1p-149, 0.0f},             // the largest subnormal itself
      {0x1p-127, 0.0f},
      {-0x1p-127, 0.0f},
      {1e-300, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(storeSingle(c.value), c.stored);
  }
  EXPECT_TRUE(std::signbit(storeSingle(-0.0)));
  // numberText picks the sign with v < 0, which is false for -0.0, so the kept sign does not show
  // in the text.
  EXPECT_EQ(numberText(storeSingle(parseNumber("-0"))), " 0");
}

TEST(NumberText, AddSingleRoundsInSinglePrecisionAndOverflows) {
  EXPECT_EQ(addSingle(16777215.0f, 1.0f), 16777216.0f);
  // Above 2^24 singles are 2 apart, so 16777217 is a tie and falls back to the even 16777216:
  // adding 1 leaves the value unchanged.
  EXPECT_EQ(addSingle(16777216.0f, 1.0f), 16777216.0f);
  EXPECT_EQ(addSingle(16777216.0f, 2.0f), 16777218.0f);
  EXPECT_EQ(addSingle(2.0f, -3.0f), -1.0f);
  // The 1 is far less than half the 2^104 step at this size, so the sum rounds back and is no
  // overflow.
  EXPECT_EQ(addSingle(kLargestSingle, 1.0f), kLargestSingle);
  // Exactly halfway to 2^128 rounds to the even neighbour, 2^128, which is too large.
  EXPECT_EQ(errorOf([] { addSingle(kLargestSingle, 0x1p103f); }), kOverflow);
  EXPECT_EQ(errorOf([] { addSingle(kLargestSingle, kLargestSingle); }), kOverflow);
  // The sum becomes minus infinity, which the finiteness check catches just as it does plus
  // infinity.
  EXPECT_EQ(errorOf([] { addSingle(-kLargestSingle, -kLargestSingle); }), kOverflow);
}

}  // namespace
}  // namespace tagspin
