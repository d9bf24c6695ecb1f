#include "host/files/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagspin::host {
namespace {

TEST(DosNames, AnEntryIsASpellingOfTheNameInAnyCase) {
  EXPECT_TRUE(isSpellingOf("tagspin.lin", "TAGSPIN.LIN"));
  EXPECT_TRUE(isSpellingOf("TagSpin.Lin", "TAGSPIN.LIN"));
  EXPECT_TRUE(isSpellingOf("TAGSPIN.LIN", "TAGSPIN.LIN"));
  EXPECT_FALSE(isSpellingOf("tagspin.li", "TAGSPIN.LIN"));
  EXPECT_FALSE(isSpellingOf("tagspin.linx", "TAGSPIN.LIN"));
  // The name is the program's, upper case: a lower-case name is no spelling of an entry.
  EXPECT_FALSE(isSpellingOf("TAGSPIN.LIN", "tagspin.lin"));
  // Only a to z fold: "[" is not "{".
  EXPECT_FALSE(isSpellingOf("{", "["));
  EXPECT_EQ(dosUpperCase("az{`@Z"), "AZ{`@Z");
}

// The spelling asked of a directory to learn whether it finds every spelling: the first letter
// turned, whichever case it has, and nothing else.
TEST(DosNames, TheTurnedSpellingTurnsTheFirstLetterOnly) {
  EXPECT_EQ(turnedSpelling("TAGSPIN.LIN"), "tAGSPIN.LIN");
  EXPECT_EQ(turnedSpelling("tagspin.lin"), "Tagspin.lin");
  EXPECT_EQ(turnedSpelling("1_2.LIN"), "1_2.lIN");
  EXPECT_EQ(turnedSpelling("@[`{.Z"), "@[`{.z");
  EXPECT_EQ(turnedSpelling("123.456"), "");
}

// Of the spellings of a name a directory lists, the one the run takes.
TEST(DosNames, TheStoredSpellingIsTheFirstInByteOrder) {
  struct Case {
    std::vector<std::string> entries;
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {{"tagspin.lin", "TAGSPIN.TXT"}, "TAGSPIN.LIN", "tagspin.lin"},
      {{"tagspin.lin", "Tagspin.Lin"}, "TAGSPIN.LIN", "Tagspin.Lin"},
      {{"tagspin.lin", "TAGSPIN.LIN"}, "TAGSPIN.LIN", "TAGSPIN.LIN"},
      {{"tagspin.li", "tagspin.linx"}, "TAGSPIN.LIN", "TAGSPIN.LIN"},
      {{".tagspin-1-2"}, ".TAGSPIN-1-2", ".TAGSPIN-1-2"},
      {{}, "TAGSPIN.SAY", "TAGSPIN.SAY"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storedSpelling(c.entries, c.name), c.stored) << c.name;
  }
}

}  // namespace
}  // namespace tagspin::host
