/*
 * These tests pin the walk note's text form byte for byte and probe which texts and which values
 * the reader takes. Two sample notes, one ordinary and one at the edges of its ranges, are written
 * and read back against fixed strings. Later tests damage such a text, respell its fields under a
 * freshly computed check sum, or change the ordinary note's parts before a round trip through
 * walkNoteText and walkNoteFrom. That order separates refusals for a wrong sum from refusals for
 * spelling or range. The last test checks the one-second age rule for changed files, apart from
 * any note.
 */
#include "rotation/walk_note.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "test_support/case_name.h"

namespace tagspin {
namespace {

using host::FileStamp;
using host::Timestamp;

// FNV-1a over the text, written out here as the note's format has it.
std::string signed_(const std::string& body) {
  // The product has to wrap modulo 2^64, which unsigned arithmetic guarantees. The body passed in
  // ends with "check=", so the sum covers that label too.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : body) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // A 64-bit value takes at most 16 hexadecimal digits, and the 17th place is for the terminating
  // null.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(hash));
  return body + digits;
}

// The parts agree with each other, so that a test can spoil one rule at a time: counter 3 means
// two lines were read, and the selected line fills bytes 4 to 6, leaving bytes 7 and 8 before
// offset 9.
WalkNote threeLineNote() {
  WalkNote n;
  n.trail = FileStamp{true, 2049, 131, 40, {1700000000, 5}, {1700000001, 123456789}};
  n.trailName = "TAGSPIN.TXT";
  n.position = 3;
  n.offset = 9;
  n.counter = 3;
  n.selected = true;
  n.selectedOffset = 4;
  n.selectedLength = 3;
  return n;
}

// Position and counter stand as the bits of the float in hexadecimal, 3.0 being 40400000, so no
// decimal rounding can creep in. The name carries its length, 11, in front.
constexpr const char* kThreeLineNote =
    "tagspin-walk 1 device=2049 inode=131 size=40 modified=1700000000.000000005 "
    "changed=1700000001.123456789 position=40400000 offset=9 counter=40400000 selected=4+3 "
    "name=11:TAGSPIN.TXT check=b36a18ec1a6e2f8c";

WalkNote extremeNote() {
  WalkNote n;
  n.trail = FileStamp{true, 0, UINT64_MAX, UINT64_MAX, {-1, 999999999}, {0, 0}};
  n.trailName = "C:\\BBS\\NEWS.TXT";
  n.position = -2;  // one line is read whatever the position
  n.offset = 1;
  n.counter = 2;
  return n;
}

// The sign in modified=-1.999999999 belongs to the seconds alone: -1 second plus 999999999
// nanoseconds is one nanosecond before zero, not nearly two seconds before it.
constexpr const char* kExtremeNote =
    "tagspin-walk 1 device=0 inode=18446744073709551615 size=18446744073709551615 "
    "modified=-1.999999999 changed=0.000000000 position=c0000000 offset=1 counter=40000000 "
    "selected=none name=15:C:\\BBS\\NEWS.TXT check=7b05610b0442199c";

void expectSame(const WalkNote& got, const WalkNote& want) {
  EXPECT_EQ(got.trail, want.trail);
  EXPECT_EQ(got.trailName, want.trailName);
  // Comparing bits rather than values tells 0 from -0, which compare equal as floats.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(got.position),
            std::bit_cast<std::uint32_t>(want.position));
  EXPECT_EQ(got.offset, want.offset);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(got.counter), std::bit_cast<std::uint32_t>(want.counter));
  EXPECT_EQ(got.selected, want.selected);
  EXPECT_EQ(got.selectedOffset, want.selectedOffset);
  EXPECT_EQ(got.selectedLength, want.selectedLength);
}

TEST(WalkNote, IsOneLineOfNamedFieldsEndedByItsCheckSum) {
  EXPECT_EQ(walkNoteText(threeLineNote()), kThreeLineNote);
  EXPECT_EQ(walkNoteText(extremeNote()), kExtremeNote);
  std::optional<WalkNote> three = walkNoteFrom(kThreeLineNote);
  ASSERT_TRUE(three);
  expectSame(*three, threeLineNote());
  std::optional<WalkNote> extreme = walkNoteFrom(kExtremeNote);
  ASSERT_TRUE(extreme);
  expectSame(*extreme, extremeNote());
}

TEST(WalkNote, AnAlteredOrCutNoteIsNone) {
  const std::string good = kThreeLineNote;
  std::vector<std::string> bad = {
      "",         good.substr(0, good.size() - 1),       good + " ",
      good + "0", good.substr(0, good.size() - 1) + "d",  // another check sum
      "x" + good,
  };
  // Flipping the lowest bit of one byte at a time reaches the fields, the separators and the sum
  // itself. Both steps of FNV-1a are reversible, so a single changed byte always gives another
  // hash and no flip can pass by chance.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    bad.push_back(flipped);
  }
  for (const std::string& text : bad) EXPECT_FALSE(walkNoteFrom(text)) << text;
}

// Texts with a right check sum but no note's spelling: only the note's own text stands for it.
TEST(WalkNote, OnlyItsOwnSpellingIsANote) {
  const std::string head = "tagspin-walk 1 device=2049 inode=131 size=40 ";
  const std::string tail = " name=11:TAGSPIN.TXT check=";
  const std::string fields =
      "modified=1700000000.000000005 changed=1700000001.123456789 position=40400000 offset=9 "
      "counter=40400000 selected=4+3";
  // The unaltered pieces must be taken first; otherwise the refusals below could come from a
  // mistake in the pieces or in signed_ rather than from the respelling.
  ASSERT_TRUE(walkNoteFrom(signed_(head + fields + tail)));
  const std::vector<std::pair<std::string, std::string>> respellings = {
      {"offset=9", "offset=09"},
      {"offset=9", "offset=+9"},
      {"offset=9", "offset= 9"},
      {"position=40400000", "position=40400000 "},
      {"position=40400000", "position=4040000"},
      {"position=40400000", "position=4040000A"},
      {"counter=40400000", "counter=0x40400000"},
      {"modified=1700000000.000000005", "modified=1700000000.5"},
      {"modified=1700000000.000000005", "modified=1700000000.0000000050"},
      {"selected=4+3", "selected=4+03"},
      {"selected=4+3", "selected=4 3"},
  };
  for (const auto& [from, to] : respellings) {
    std::string body = head + fields + tail;
    // Each spelling to replace has to occur in the body, since replace throws when find gives
    // npos.
    body.replace(body.find(from), from.size(), to);
    EXPECT_FALSE(walkNoteFrom(signed_(body))) << body;
  }
  // The first 15 characters are "tagspin-walk 1 ", so only the number after the opening word
  // changes.
  EXPECT_FALSE(walkNoteFrom(signed_("tagspin-walk 2 " + (head + fields + tail).substr(15))));
  // The name has 11 letters: a length of 12 reaches into the space after it, and 10 leaves its
  // last T over. The length in the last check exceeds what 64 bits hold.
  EXPECT_FALSE(walkNoteFrom(signed_(head + fields + " name=12:TAGSPIN.TXT check=")));
  EXPECT_FALSE(walkNoteFrom(signed_(head + fields + " name=10:TAGSPIN.TXT check=")));
  EXPECT_FALSE(walkNoteFrom(signed_(head + fields + " name=99999999999999999999:X check=")));
}

struct RangeCase {
  const char* what;
  void (*change)(WalkNote&);
  bool taken;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's words instead of the raw
// bytes of its pointers.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.what; }

class WalkNoteRange : public ::testing::TestWithParam<RangeCase> {};

// Parts that no walk from line 1 short of the end can leave, each beside its nearest taken one.
TEST_P(WalkNoteRange, PartsThatCannotBelongTogetherMakeNoNote) {
  // The text is made after the change, so its check sum matches and a refusal has to come from the
  // parts themselves.
  WalkNote note = threeLineNote();
  GetParam().change(note);
  EXPECT_EQ(walkNoteFrom(walkNoteText(note)).has_value(), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkNoteRange,
    ::testing::Values(
        RangeCase{"offset at the last byte", [](WalkNote& n) { n.offset = 39; }, true},
        RangeCase{"offset at the end of the file", [](WalkNote& n) { n.offset = 40; }, false},
        RangeCase{"offset beyond the file", [](WalkNote& n) { n.offset = UINT64_MAX; }, false},
        RangeCase{"offset 0", [](WalkNote& n) { n.offset = 0; }, false},
        RangeCase{"a byte for each line read",
                  [](WalkNote& n) {
                    // Counter 10 means nine lines were read, and each takes at least its one-byte
                    // line end, so offset 9 is the least possible. The position rises too, or the
                    // rule on lines beyond the position would refuse the note first.
                    n.counter = 10;
                    n.position = 10;
                    n.offset = 9;
                  },
                  true},
        RangeCase{"fewer bytes than lines read",
                  [](WalkNote& n) {
                    n.counter = 10;
                    n.position = 10;
                    // Nine lines cannot fit in 8 bytes. The selected line still ends at 7, before
                    // the offset, so nothing else is amiss.
                    n.offset = 8;
                  },
                  false},
        RangeCase{"counter 2", [](WalkNote& n) { n.counter = 2; }, true},
        RangeCase{"counter 1: no line read", [](WalkNote& n) { n.counter = 1; }, false},
        RangeCase{"counter with a fraction", [](WalkNote& n) { n.counter = 2.5f; }, false},
        RangeCase{"counter not a number", [](WalkNote& n) { n.counter = std::nanf(""); }, false},
        RangeCase{"counter at the ceiling",
                  [](WalkNote& n) {
                    n.trail.size = 20000000;
                    n.offset = 16777215;
                    // 16777216 is 2^24, where adding 1 to a float gives the same float again, so a
                    // counter stepping by one stays there.
                    n.counter = 16777216;
                    n.position = 16777215;
                  },
                  true},
        RangeCase{"counter beyond the ceiling",
                  [](WalkNote& n) {
                    n.trail.size = 20000000;
                    n.offset = 16777217;
                    // A float can hold 16777218, but steps of one never get past 2^24. Offset and
                    // position are large enough for the other rules.
                    n.counter = 16777218;
                    n.position = 16777218;
                  },
                  false},
        RangeCase{"the lines before within the position",
                  [](WalkNote& n) {
                    n.counter = 5;
                    n.position = 4;
                  },
                  true},
        RangeCase{"a line before beyond the position",
                  [](WalkNote& n) {
                    n.counter = 5;
                    n.position = 3.5f;
                  },
                  false},
        RangeCase{"position not a number", [](WalkNote& n) { n.position = std::nanf(""); }, false},
        RangeCase{"position infinite",
                  [](WalkNote& n) { n.position = std::numeric_limits<float>::infinity(); }, false},
        RangeCase{"selected line ended just before the offset",
                  [](WalkNote& n) { n.selectedLength = 4; }, true},
        RangeCase{"selected line running up to the offset",
                  [](WalkNote& n) { n.selectedLength = 5; }, false},
        RangeCase{"selected line at the offset", [](WalkNote& n) { n.selectedOffset = 9; }, false},
        RangeCase{"selected line empty", [](WalkNote& n) { n.selectedLength = 0; }, false},
        RangeCase{"selected line of the longest length",
                  [](WalkNote& n) {
                    n.trail.size = 40000;
                    n.offset = 32768;
                    n.selectedOffset = 0;
                    n.selectedLength = 32766;
                  },
                  true},
        RangeCase{"selected line too long to read",
                  [](WalkNote& n) {
                    n.trail.size = 40000;
                    // The offset moves up with the length, keeping the same two bytes between line
                    // and offset as in the case before, so the length alone decides.
                    n.offset = 32769;
                    n.selectedOffset = 0;
                    n.selectedLength = 32767;
                  },
                  false},
        RangeCase{"nanoseconds of a whole second",
                  [](WalkNote& n) { n.trail.changed.nanoseconds = 1000000000; }, false},
        RangeCase{"nanoseconds below 0", [](WalkNote& n) { n.trail.modified.nanoseconds = -1; },
                  false},
        RangeCase{"no name", [](WalkNote& n) { n.trailName.clear(); }, false}),
    testing::ByWhat());

TEST(WalkNote, ALongerTextThanTheAttributeHoldsIsNone) {
  WalkNote note = threeLineNote();
  note.trailName.clear();
  while (walkNoteText(note).size() < kMostWalkNoteBytes) note.trailName += 'N';
  // A letter usually adds one byte, but two when the written length gains a digit, as from 9 to
  // 10. This makes sure the loop landed on the limit exactly instead of stepping over it.
  ASSERT_EQ(walkNoteText(note).size(), kMostWalkNoteBytes);
  EXPECT_TRUE(walkNoteFrom(walkNoteText(note)));
  note.trailName += 'N';
  EXPECT_FALSE(walkNoteFrom(walkNoteText(note)));
}

struct ChangeCase {
  Timestamp changed;
  Timestamp now;
  bool longEnough;
};

TEST(WalkNote, AFileChangedLessThanASecondAgoIsTooNewToNote) {
  // The pairs lie a nanosecond either side of one second: 100 s 500 ns to 101 s 499 ns is
  // 999999999 ns, too short. From 100 s 999999999 ns to 102 s 0 ns is long enough although the
  // nanoseconds fall. With the largest seconds value, adding one to the changed time would
  // overflow.
  const ChangeCase cases[] = {
      {{100, 500}, {101, 499}, false},
      {{100, 500}, {101, 500}, true},
      {{100, 500}, {101, 501}, true},
      {{100, 999999999}, {101, 999999998}, false},
      {{100, 999999999}, {101, 999999999}, true},
      {{100, 999999999}, {102, 0}, true},
      {{100, 0}, {100, 999999999}, false},
      {{100, 0}, {99, 0}, false},  // a clock behind the file
      {{std::numeric_limits<std::int64_t>::max(), 0},
       {std::numeric_limits<std::int64_t>::max(), 0},
       false},
  };
  for (const ChangeCase& c : cases) {
    // The nanoseconds are printed without leading zeros, so "100.500" in a failure message means
    // 100 seconds and 500 nanoseconds.
    EXPECT_EQ(changedLongEnoughAgo(c.changed, c.now), c.longEnough)
        << c.changed.seconds << "." << c.changed.nanoseconds << " at " << c.now.seconds << "."
        << c.now.nanoseconds;
  }
}

}  // namespace
}  // namespace tagspin
