#include "errors/error_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tagspin {
namespace {

// The first and last entries, the entries on either side of every number without one, and the
// shortest and longest texts, each character for character.
TEST(ErrorMessages, GivesTheEntryTextCharacterForCharacter) {
  struct Case {
    int16_t number;
    const char* text;
  };
  const Case cases[] = {
      {1, "NEXT without FOR"},  // the first entry
      {6, "Overflow"},          // the shortest text
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {20, "RESUME without error"},
      {24, "Device timeout"},
      {27, "Out of paper"},
      {29, "WHILE without WEND"},
      {30, "WEND without WHILE"},
      {33, "Duplicate label"},
      {35, "Subprogram NOT defined"},
      {37, "Argument-count mismatch"},
      {38, "Array NOT defined"},
      {40, "Variable required"},
      {50, "FIELD overflow"},
      {53, "File NOT found"},
      {57, "Device I/O error"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {69, "Communication-buffer overflow"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {80, "Feature removed"},
      {86, "Duplicate value for unique index"},  // the longest text
      {88, "Database needs repair"},             // the last entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errorMessageFor(c.number), c.text);
    std::string message = "previous";
    lookupErrorMessage(c.number, message);
    EXPECT_EQ(message, c.text);
  }
}

// Before the first entry, after the last, each end of every gap between entries, and the ends
// of the number range: no text, and the message stays as it was.
TEST(ErrorMessages, NumbersWithoutAnEntryHaveNoText) {
  const int16_t numbers[] = {-32768, -1, 0,  15, 21, 23, 28, 31, 32, 34,   36,
                             39,     41, 49, 60, 65, 66, 77, 79, 89, 32767};
  for (int16_t number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(errorMessageFor(number), std::nullopt);
    std::string message = "previous";
    lookupErrorMessage(number, message);
    EXPECT_EQ(message, "previous");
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
