#include "errors/error_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tagspin {
namespace {

// The first and last entries, the shortest and longest texts and the ones runs meet most,
// each character for character.
TEST(ErrorMessages, GivesTheEntryTextCharacterForCharacter) {
  struct Case {
    int16_t number;
    const char* text;
  };
  const Case cases[] = {
      {1, "NEXT without FOR"},                   // the first entry
      {88, "Database needs repair"},             // the last entry
      {6, "Overflow"},                           // the shortest text
      {86, "Duplicate value for unique index"},  // the longest text
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {13, "Type mismatch"},
      {25, "Device fault"},
      {53, "File NOT found"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {71, "Disk not ready"},
      {75, "Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errorMessageFor(c.number), c.text);
    std::string message = "previous";
    lookupErrorMessage(c.number, message);
    EXPECT_EQ(message, c.text);
  }
}

// Each run of numbers without an entry, the range below the first entry and above the last
// among them: no text at either end of it, and the message stays as it was; the entries just
// outside it keep their texts.
TEST(ErrorMessages, NumbersBetweenEntriesHaveNoText) {
  struct Gap {
    int16_t first;
    int16_t last;
    const char* below;  // the text of first - 1; nullptr where that is no number
    const char* above;  // the text of last + 1
  };
  const Gap gaps[] = {
      {-32768, 0, nullptr, "NEXT without FOR"},
      {15, 15, "Out of string space", "String formula too complex"},
      {21, 23, "RESUME without error", "Device timeout"},
      {28, 28, "Out of paper", "WHILE without WEND"},
      {31, 32, "WEND without WHILE", "Duplicate label"},
      {34, 34, "Duplicate label", "Subprogram NOT defined"},
      {36, 36, "Subprogram NOT defined", "Argument-count mismatch"},
      {39, 39, "Array NOT defined", "Variable required"},
      {41, 49, "Variable required", "FIELD overflow"},
      {60, 60, "Bad record length", "Disk full"},
      {65, 66, "Bad file name", "Too many files"},
      {77, 79, "Path not found", "Feature removed"},
      {89, 32767, "Database needs repair", nullptr},
  };
  for (const Gap& gap : gaps) {
    SCOPED_TRACE(std::to_string(gap.first) + " to " + std::to_string(gap.last));
    for (int16_t number : {gap.first, gap.last}) {
      EXPECT_EQ(errorMessageFor(number), std::nullopt) << number;
      std::string message = "previous";
      lookupErrorMessage(number, message);
      EXPECT_EQ(message, "previous") << number;
    }
    if (gap.below != nullptr) {
      EXPECT_EQ(errorMessageFor(static_cast<int16_t>(gap.first - 1)), gap.below);
    }
    if (gap.above != nullptr) {
      EXPECT_EQ(errorMessageFor(static_cast<int16_t>(gap.last + 1)), gap.above);
    }
  }
}

TEST(ErrorMessages, NumberWithoutEntryLeavesTheMessageAsItWas) {
  std::string message;
  lookupErrorMessage(15, message);  // first trapped error of the run
  EXPECT_EQ(message, "");

  lookupErrorMessage(61, message);
  lookupErrorMessage(15, message);
  EXPECT_EQ(message, "Disk full");

  lookupErrorMessage(89, message);
  lookupErrorMessage(0, message);
  lookupErrorMessage(-6, message);
  EXPECT_EQ(message, "Disk full");
}

}  // namespace
}  // namespace tagspin
