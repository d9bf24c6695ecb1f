/*
 * Checks the choice of message and the exact bytes of the report line by calling the two text
 * functions directly, with no run, file or terminal involved.
 */
#include "run/default_report.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin {
namespace {

TEST(DefaultReport, GivesTheTableTextSave53AndTheNumbersItCannotPrint) {
  struct Case {
    int16_t number;
    const char* message;
  };
  // The rows take each way through the function: the special 53, every number listed in the
  // switch, both ends and the middle of 81 to 88, and numbers that reach the table. 89 lies just
  // past the range, so its answer comes from the lookup.
  const Case cases[] = {
      {53, "File not found"},
      {5, "Illegal function call"},
      {7, "Out of memory"},
      {52, "Bad file name or number"},
      {64, "Bad file name"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {80, "Feature removed"},  // the last number below the unprintable 81 to 88
      {2, "Syntax error"},
      {36, "Unprintable error"},  // no entry in the table
      {1, "Unprintable error"},
      {8, "Unprintable error"},
      {12, "Unprintable error"},
      {17, "Unprintable error"},
      {18, "Unprintable error"},
      {26, "Unprintable error"},
      {29, "Unprintable error"},
      {30, "Unprintable error"},
      {33, "Unprintable error"},
      {35, "Unprintable error"},
      {37, "Unprintable error"},
      {38, "Unprintable error"},
      {81, "Unprintable error"},
      {84, "Unprintable error"},
      {88, "Unprintable error"},
      {89, "Unprintable error"},
      {0, "Unprintable error"},
      {15, "Unprintable error"},
      {255, "Unprintable error"},
      {-1, "Unprintable error"},
  };
  for (const Case& c : cases) {
    // The left side is a std::string, so the text is compared and not the pointers.
    EXPECT_EQ(defaultReportMessage(c.number), c.message) << c.number;
  }
}

TEST(DefaultReport, IsOneLineBetweenLineEndsWithTheStepAsItsCodeLocation) {
  // The two spaces before "at" are expected: the module name is padded with one and the next piece
  // starts with another.
  EXPECT_EQ(defaultReportText(5, 2),
            "\r\nIllegal function call in line No line number in module TAGSPIN  at address "
            "1000:0002\r\n");
  // 0x2AF has three digits and is padded to 02AF.
  EXPECT_EQ(
      defaultReportText(53, 0x2AF),
      "\r\nFile not found in line No line number in module TAGSPIN  at address 1000:02AF\r\n");
  // Only the low 16 bits of the step are shown, so 0x1ABCD loses its leading 1.
  EXPECT_EQ(defaultReportText(15, 0x1ABCD),
            "\r\nUnprintable error in line No line number in module TAGSPIN  at address "
            "1000:ABCD\r\n");
}

}  // namespace
}  // namespace tagspin
