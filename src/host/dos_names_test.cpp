#include "host/dos_names.h"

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

// In a directory that folds case, the rename names the old file as it is stored.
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
