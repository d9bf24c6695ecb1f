#include "host/text/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin::host {
namespace {

std::string utf8(unsigned char byte) {
  std::string out;
  appendPcGlyphUtf8(out, byte);
  return out;
}

// The edges of the table and of the encoding: the symbols below 0x20, the last ASCII glyph
// and the house at 0x7F, the first accented letter at 0x80, the longest two-byte glyph and
// the shortest three-byte one, and the last byte.
TEST(PcGlyphs, AreTheirCodePointsInUtf8) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "},
      {0x01, "\xE2\x98\xBA"},  // ☺
      {0x07, "\xE2\x80\xA2"},  // •, the lowest three-byte glyph
      {0x1F, "\xE2\x96\xBC"},  // ▼
      {0x20, " "},
      {0x41, "A"},
      {0x7E, "~"},
      {0x7F, "\xE2\x8C\x82"},  // ⌂
      {0x80, "\xC3\x87"},      // Ç
      {0x81, "\xC3\xBC"},      // ü
      {0x9F, "\xC6\x92"},      // ƒ
      {0xB0, "\xE2\x96\x91"},  // ░
      {0xC9, "\xE2\x95\x94"},  // ╔
      {0xED, "\xCF\x86"},      // φ, the highest two-byte glyph
      {0xFE, "\xE2\x96\xA0"},  // ■
      {0xFF, "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(utf8(c.byte), c.utf8);
  }
}

TEST(PcGlyphs, ThePrintableAsciiBytesAreThemselves) {
  for (int byte = 0x20; byte <= 0x7E; ++byte) {
    EXPECT_EQ(utf8(static_cast<unsigned char>(byte)), std::string(1, static_cast<char>(byte)));
  }
}

TEST(PcGlyphs, AppendToWhatIsThere) {
  std::string out = "ab";
  appendPcGlyphUtf8(out, 0x80);
  appendPcGlyphUtf8(out, 0x7F);
  EXPECT_EQ(out, "ab\xC3\x87\xE2\x8C\x82");
}

}  // namespace
}  // namespace tagspin::host
