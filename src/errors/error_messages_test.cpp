#include "errors/error_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace tagspin {
namespace {

TEST(ErrorMessages, GivesTheEntryTextCharacterForCharacter) {
  struct Case {
    int16_t number;
    const char* text;
  };
  const Case cases[] = {
      {53, "File NOT found"},
      {35, "Subprogram NOT defined"},
      {38, "Array NOT defined"},
      {75, "Path/File access error"},
      {88, "Database needs repair"},
      {1, "NEXT without FOR"},
      {6, "Overflow"},
      {13, "Type mismatch"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {69, "Communication-buffer overflow"},
      {86, "Duplicate value for unique index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errorMessageFor(c.number), c.text);
    std::string message = "previous";
    lookupErrorMessage(c.number, message);
    EXPECT_EQ(message, c.text);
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

TEST(ErrorMessages, ExactlyTheSixtyThreeListedNumbersHaveEntries) {
  std::set<int> withoutEntry = {0, 15, 21, 22, 23, 28, 31, 32, 34, 36, 39, 60, 65, 66, 77, 78, 79};
  for (int n = 41; n <= 49; ++n) withoutEntry.insert(n);

  int entries = 0;
  for (int n = std::numeric_limits<int16_t>::min(); n <= std::numeric_limits<int16_t>::max(); ++n) {
    const auto text = errorMessageFor(static_cast<int16_t>(n));
    const bool listedWithout = n < 0 || n > 88 || withoutEntry.count(n) > 0;
    EXPECT_EQ(text.has_value(), !listedWithout) << n;
    if (!text) continue;
    ++entries;
    EXPECT_GE(text->size(), 8u) << n;
    EXPECT_LE(text->size(), 32u) << n;
    for (char c : *text) EXPECT_TRUE(c >= 32 && c < 127) << n;
  }
  EXPECT_EQ(entries, 63);
}

}  // namespace
}  // namespace tagspin
