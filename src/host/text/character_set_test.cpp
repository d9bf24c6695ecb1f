/*
 * Checks what callerCharacterSet makes of the process's locale variables, first for names that
 * need no installed locale, then for locales built for the test. Each test holds a LocaleVariables
 * guard, which empties the variables, lets the test set its own, and restores the old values when
 * it ends. The guard must exist before a test sets a variable and before the call, since both work
 * on the environment of the whole process.
 */
#include "host/text/character_set.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "test_support/locales.h"

namespace tagspin::host {
namespace {

using testing::ByteLocales;

// The locale variables of the test process, set for one case and put back afterwards.
class LocaleVariables {
 public:
  LocaleVariables() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied into a string before the unsetenv below, because the pointer from getenv need not
      // outlive a change to the environment. Entries are pushed in the order of kNames, so the
      // destructor can pair them by index.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~LocaleVariables() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      // A variable that was unset is removed again rather than set to an empty string; nullopt
      // keeps the two apart.
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
  std::vector<std::optional<std::string>> saved_;
};

// A null variable stays unset, as the guard left it. c1Printable is only looked at when utf8 is
// false.
struct NamedCase {
  const char* name;
  const char* lcAll;
  const char* lcCtype;
  const char* lang;
  bool utf8;
  bool c1Printable = false;  // bytes 128 to 159 are characters of the named codeset
};

void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class CallerCharacterSet : public ::testing::TestWithParam<NamedCase> {};

TEST_P(CallerCharacterSet, FollowsTheLocaleTheCallerChose) {
  const NamedCase& c = GetParam();
  LocaleVariables variables;
  if (c.lcAll) variables.set("LC_ALL", c.lcAll);
  if (c.lcCtype) variables.set("LC_CTYPE", c.lcCtype);
  if (c.lang) variables.set("LANG", c.lang);
  const CharacterSet set = callerCharacterSet();
  EXPECT_EQ(set.utf8, c.utf8);
  if (!c.utf8) {
    // A locale that is not installed: its name's codeset decides. Bytes 128 to 159 are
    // characters on a PC code page and C1 controls under ISO 8859.
    EXPECT_TRUE(set.printable['A']);
    for (int byte : {0x80, 0x82, 0x9B, 0x9D, 0x9F}) {
      EXPECT_EQ(set.printable[byte], c.c1Printable) << byte;
    }
    EXPECT_TRUE(set.printable[0xA0]);
    EXPECT_TRUE(set.printable[0xFF]);
    EXPECT_FALSE(set.printable[0x1B]);
    EXPECT_FALSE(set.printable[0x7F]);
    EXPECT_FALSE(set.printable[0x00]);
  }
  // A successful setlocale in the call switches the process to the caller's locale, so this fails
  // if the call returns without switching back.
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

// For xx_YY.CP799 the codeset is CP799: two letters, then three digits starting with 7, so without
// a converter bytes from 128 on count. NOSUCHSET fails that pattern and starts at 160, so 0x9F is
// out and 0xA0 is in.
INSTANTIATE_TEST_SUITE_P(
    Names, CallerCharacterSet,
    ::testing::Values(
        NamedCase{"Unset", nullptr, nullptr, nullptr, true},
        NamedCase{"C", nullptr, nullptr, "C", true},
        NamedCase{"Posix", "POSIX", nullptr, nullptr, true},
        NamedCase{"CUtf8", nullptr, nullptr, "C.UTF-8", true},
        NamedCase{"UninstalledUtf8", nullptr, nullptr, "xx_YY.utf8", true},
        NamedCase{"UninstalledWithoutCodeset", nullptr, nullptr, "xx_YY", true},
        NamedCase{"UninstalledCp437", nullptr, nullptr, "xx_YY.CP437", false, true},
        NamedCase{"UninstalledIbm850", nullptr, nullptr, "xx_YY.IBM850", false, true},
        NamedCase{"UninstalledLatin1", nullptr, nullptr, "en_US.ISO-8859-1", false},
        NamedCase{"UninstalledLatin1WithModifier", nullptr, "xx_YY.ISO-8859-1@euro", nullptr,
                  false},
        NamedCase{"UninstalledLatin9Unpunctuated", nullptr, nullptr, "xx_YY.iso885915", false},
        // No converter knows the name: only a PC code page's name shows them.
        NamedCase{"UnknownCodeset", nullptr, nullptr, "xx_YY.NOSUCHSET", false},
        NamedCase{"UnknownPcCodePage", nullptr, nullptr, "xx_YY.CP799", false, true},
        NamedCase{"LcAllBeforeLang", "C.UTF-8", nullptr, "xx_YY.CP437", true},
        NamedCase{"LcCtypeBeforeLang", nullptr, "xx_YY.CP437", "C.UTF-8", false, true},
        NamedCase{"EmptyLcAllIsUnset", "", nullptr, "xx_YY.CP437", false, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CallerCharacterSetInstalled, TakesThePrintableBytesFromTheLocale) {
  ByteLocales locales;
  if (!locales.built()) GTEST_SKIP() << locales.why();
  LocaleVariables variables;
  // Set after the guard is made, which would otherwise clear it. The guard is also declared after
  // locales, so it is destroyed first and LOCPATH is restored while locales still exists.
  variables.set("LOCPATH", locales.path().c_str());

  variables.set("LANG", "en_US.IBM437");
  const CharacterSet pc = callerCharacterSet();
  EXPECT_FALSE(pc.utf8);
  for (int byte : {0x82, 0x9B, 0xC9, 0xFE}) EXPECT_TRUE(pc.printable[byte]) << byte;
  for (int byte : {0x01, 0x1B, 0x7F}) EXPECT_FALSE(pc.printable[byte]) << byte;

  variables.set("LANG", "en_US.ISO-8859-1");
  const CharacterSet latin1 = callerCharacterSet();
  EXPECT_FALSE(latin1.utf8);
  // Bytes 128 to 159 are C1 controls on a Latin-1 terminal.
  for (int byte : {0x80, 0x82, 0x9B, 0x9F}) EXPECT_FALSE(latin1.printable[byte]) << byte;
  for (int byte : {0xA0, 0xC9, 0xE9, 0xFF}) EXPECT_TRUE(latin1.printable[byte]) << byte;
  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

}  // namespace
}  // namespace tagspin::host
