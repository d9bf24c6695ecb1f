/*
 * Runs the name check over a table of names and looks at the parts of its result that the text
 * alone does not show. Each row of the table goes through check(), which folds both outcomes, a
 * canonical text or an error number, into one string, so accepted and refused names share one
 * comparison. Separate tests cover where the host path starts, the trailing separator and the
 * empty name. A second, smaller table covers isValidShortName, which judges directory entries by
 * its own count and not through checkFileName.
 */
#include "io/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "test_support/case_name.h"

namespace tagspin {
namespace {

// The canonical text of a name, or "error N" when the check refuses it.
std::string check(std::string_view name, bool wildcards = false, int workingDepth = 0) {
  // Only RunError becomes text; any other exception leaves the function and fails the test that
  // called it.
  try {
    return checkFileName(name, wildcards, workingDepth).text();
  } catch (const RunError& error) {
    return "error " + std::to_string(error.number());
  }
}

// One row: the name and the two settings it is checked with, then the text or "error N" that
// check() must return. The name is a std::string and not a char pointer, so that a row can hold a
// NUL.
struct NameCase {
  const char* what;
  std::string name;
  bool wildcards;
  int workingDepth;
  std::string expected;
};

// GoogleTest finds this by the argument's type and prints the row's description in place of the
// bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class NameCheck : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCheck, GivesCanonicalFormOrErrorNumber) {
  const NameCase& c = GetParam();
  EXPECT_EQ(check(c.name, c.wildcards, c.workingDepth), c.expected) << c.what;
}

// Thirteen directories of eight characters from the working directory: "C:\" and
// 13 * 9 characters make 120, so a last component of 9 characters reaches 129.
const std::string kThirteenDirectories = [] {
  // The path ends in a separator, so a row can add its last component directly.
  std::string path;
  for (int i = 0; i < 13; ++i) path += "ABCDEFGH\\";
  return path;
}();

// Nine components of 20 letters: 188 bytes as written, 119 once each is 8.3.
const std::string kNineLongComponents = [] {
  std::string path;
  // The separator goes before each component but the first, so the name ends in a letter. Written,
  // it has 9 * 20 letters and 8 separators; the canonical form has 3 characters for "C:\", 9 * 12
  // for the components and 8 separators.
  for (char c = 'a'; c <= 'i'; ++c) path += (path.empty() ? "" : "\\") + std::string(20, c);
  return path;
}();

// Stands after the two long paths because it copies them when it is initialised, and objects in
// one source file are initialised in order. A literal is split after a hex escape where the next
// letter, such as "b", would be read as one more hex digit. The row with a NUL gives its length,
// 3, since the name would otherwise end at "A". Rows with a wildcard come in pairs of settings:
// "*.TXT" is refused with false and kept with true. A working depth of 5 does not help a name that
// starts at the root.
const NameCase kNameCases[] = {
    {"plain name", "TAGSPIN.TXT", false, 0, "C:\\TAGSPIN.TXT"},
    {"lower case is upper-cased", "tagspin.txt", false, 0, "C:\\TAGSPIN.TXT"},
    {"only a to z change",
     "a\x82"
     "b~.t x",
     false, 0,
     "C:\\A\x82"
     "B~.T X"},
    {"ninth character starts the extension", "ABCDEFGHIJ", false, 0, "C:\\ABCDEFGH.IJ"},
    {"long base keeps three for the extension", "ABCDEFGHIJKLMNOP", false, 0, "C:\\ABCDEFGH.IJK"},
    {"extension keeps three characters", "NOTES.TEXT", false, 0, "C:\\NOTES.TEX"},
    {"period after eight characters is no second period", "ABCDEFGH.TXT", false, 0,
     "C:\\ABCDEFGH.TXT"},
    {"period put in makes the real one a second period", "ABCDEFGHI.TXT", false, 0, "error 64"},
    {"second period", "A.B.TXT", false, 0, "error 64"},
    {"trailing period is dropped", "ABC.", false, 0, "C:\\ABC"},
    {"each directory is shortened too", "longdirectory\\file.text", false, 0,
     "C:\\LONGDIRE.CTO\\FILE.TEX"},
    {"plus", "A+B.TXT", false, 0, "error 64"},
    {"semicolon", "A;B.TXT", false, 0, "error 64"},
    {"comma", "A,B", false, 0, "error 64"},
    {"double quote", "A\"B", false, 0, "error 64"},
    {"less than", "A<B", false, 0, "error 64"},
    {"equals", "A=B", false, 0, "error 64"},
    {"greater than", "A>B", false, 0, "error 64"},
    {"open bracket", "A[B", false, 0, "error 64"},
    {"close bracket", "A]B", false, 0, "error 64"},
    {"bar", "A|B", false, 0, "error 64"},
    {"colon after the drive", "C:A:B", false, 0, "error 64"},
    {"control character",
     "A\x01"
     "B",
     false, 0, "error 64"},
    {"unit separator", "A\x1F", false, 0, "error 64"},
    {"tab", "A\tB", false, 0, "error 64"},
    {"NUL inside the name", std::string("A\0B", 3), false, 0, "error 64"},
    {"star on open", "*.TXT", false, 0, "error 64"},
    {"question mark on open", "TAGSPIN.TX?", false, 0, "error 64"},
    {"star in a search", "*.TXT", true, 0, "C:\\*.TXT"},
    {"question mark in a search", "a?.txt", true, 0, "C:\\A?.TXT"},
    {"forbidden character in a search", "A+*", true, 0, "error 64"},
    {"drive C", "C:TAGSPIN.TXT", false, 0, "C:\\TAGSPIN.TXT"},
    {"drive c", "c:\\tagspin.txt", false, 0, "C:\\TAGSPIN.TXT"},
    {"drive D", "D:TAGSPIN.TXT", false, 0, "error 68"},
    {"drive a", "a:\\X", false, 0, "error 68"},
    {"a drive alone", "D:", false, 0, "error 68"},
    {"drive C alone is the working directory", "C:", false, 0, "C:\\"},
    {"drive before characters", "D:A+B", false, 0, "error 68"},
    {"drive in a search", "E:*.*", true, 0, "error 68"},
    {"forward slash separates", "\\DIR/FILE.TXT", false, 0, "C:\\DIR\\FILE.TXT"},
    {"dot stays in place", ".\\A\\.\\B", false, 0, "C:\\A\\B"},
    {"dot-dot goes back", "A\\..\\B", false, 0, "C:\\B"},
    {"dot-dot above the working directory", "..\\X", false, 1, "C:\\..\\X"},
    {"dot-dot above the root, relative", "..\\X", false, 0, "error 64"},
    {"dot-dot as deep as the working directory", "..\\..\\X", false, 2, "C:\\..\\..\\X"},
    {"dot-dot past the working directory's depth", "..\\..\\..\\X", false, 2, "error 64"},
    {"dot-dot above the root, absolute", "\\..\\X", false, 5, "error 64"},
    {"dot-dot above the root after going down", "\\A\\..\\..", false, 5, "error 64"},
    {"leading period", ".TXT", false, 0, "error 64"},
    {"leading period in a directory", "DIR\\.HIDDEN\\X", false, 0, "error 64"},
    {"three periods", "...", false, 0, "error 64"},
    {"two separators in a row", "A\\\\B", false, 0, "error 64"},
    {"129 characters", kThirteenDirectories + "ABCDE.TXT", false, 0,
     "C:\\" + kThirteenDirectories + "ABCDE.TXT"},
    {"130 characters", kThirteenDirectories + "ABCDEF.TXT", false, 0, "error 64"},
    {"129 characters from the root", "\\" + kThirteenDirectories + "ABCDE.TXT", false, 0,
     "C:\\" + kThirteenDirectories + "ABCDE.TXT"},
    {"130 characters from the root", "\\" + kThirteenDirectories + "ABCDEF.TXT", false, 0,
     "error 64"},
    {"length counts the canonical form, not the name as written", kNineLongComponents, false, 0,
     "C:\\AAAAAAAA.AAA\\BBBBBBBB.BBB\\CCCCCCCC.CCC\\DDDDDDDD.DDD\\EEEEEEEE.EEE\\FFFFFFFF.FFF\\"
     "GGGGGGGG.GGG\\HHHHHHHH.HHH\\IIIIIIII.III"},
    {"a deep working directory does not count", "TAGSPIN.TXT", false, 60, "C:\\TAGSPIN.TXT"},
    {"dot-dot from a deep working directory", "..\\..\\TAGSPIN.TXT", false, 60,
     "C:\\..\\..\\TAGSPIN.TXT"},
};

INSTANTIATE_TEST_SUITE_P(Names, NameCheck, ::testing::ValuesIn(kNameCases), testing::ByWhat());

// The working directory lies three levels down in all three names, so the two steps up are within
// its depth.
TEST(NameCheckParts, RelativeAndRootNamesStartAtTheirHostPlaces) {
  CanonicalName relative = checkFileName("sub\\File.txt", false, 3);
  EXPECT_FALSE(relative.fromRoot);
  EXPECT_EQ(relative.hostStart(), "");
  EXPECT_EQ(relative.components, (std::vector<std::string>{"SUB", "FILE.TXT"}));

  CanonicalName up = checkFileName("..\\..\\X", false, 3);
  EXPECT_EQ(up.hostStart(), "../../");
  EXPECT_EQ(up.components, std::vector<std::string>{"X"});

  // The drive and its colon are removed first, so the slash after them is the leading separator
  // that sets fromRoot.
  CanonicalName root = checkFileName("C:/tmp/X", false, 3);
  EXPECT_TRUE(root.fromRoot);
  EXPECT_EQ(root.hostStart(), "/");
}

// The separator is recorded in the flag and adds no empty component; with a name after it, the
// flag stays false.
TEST(NameCheckParts, TrailingSeparatorNamesADirectory) {
  CanonicalName directory = checkFileName("sub\\", true, 0);
  EXPECT_TRUE(directory.endsInSeparator);
  EXPECT_EQ(directory.components, std::vector<std::string>{"SUB"});
  EXPECT_FALSE(checkFileName("sub\\x", true, 0).endsInSeparator);
}

// Nothing is refused here: with no characters the splitting loop does not run, and the result
// keeps its default values.
TEST(NameCheckParts, EmptyNameForASearchIsTheWorkingDirectory) {
  CanonicalName empty = checkFileName("", true, 0);
  EXPECT_FALSE(empty.fromRoot);
  EXPECT_TRUE(empty.components.empty());
}

// A host directory entry and whether it may stand for a name of the program.
struct ShortNameCase {
  const char* entry;
  bool valid;
};

// PrintToString quotes the entry and escapes control characters, so the empty entry and the one
// with 0x01 stay readable.
void PrintTo(const ShortNameCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.entry)) << (c.valid ? " (valid)" : " (not valid)");
}

class HostEntry : public ::testing::TestWithParam<ShortNameCase> {};

// The entry is streamed as well, so a failure names it beside the two values.
TEST_P(HostEntry, CountsOnlyWhenItIsAValidShortName) {
  EXPECT_EQ(isValidShortName(GetParam().entry), GetParam().valid) << GetParam().entry;
}

// The refused entries fail for different reasons. "ABCDEFGHI" has 9 characters, within the limit
// of 12, and fails on its base; "TAGSPIN.TEXT" has exactly 12 and fails on its extension of 4.
// "A." has a period with nothing after it. Lower case passes because the check does not look at
// case.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostEntry,
    ::testing::Values(ShortNameCase{"TAGSPIN.TXT", true}, ShortNameCase{"tagspin.txt", true},
                      ShortNameCase{"ABCDEFGH", true}, ShortNameCase{"A.B", true},
                      ShortNameCase{"ABCDEFGH.TXT", true},  // the longest, 12 characters
                      ShortNameCase{"ABCDEFGHI", false}, ShortNameCase{"TAGSPIN.TEXT", false},
                      ShortNameCase{"A.B.C", false}, ShortNameCase{".hidden", false},
                      ShortNameCase{"A.", false}, ShortNameCase{"", false},
                      ShortNameCase{"A*", false}, ShortNameCase{"A?B", false},
                      ShortNameCase{"A+B", false}, ShortNameCase{"a:b", false},
                      ShortNameCase{"A\x01", false}));

}  // namespace
}  // namespace tagspin
