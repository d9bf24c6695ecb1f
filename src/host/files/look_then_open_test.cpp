// A look at a file and the open right after it find the entry once; the open still opens what
// the name holds at that moment, whatever took the name in between.
#include "host/files/posix_file_system.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "test_support/files.h"
#include "test_support/read_all.h"

namespace tagspin::host {
namespace {

using tagspin::testing::readAll;

// What can happen to the name between the look and the open.
enum class Between { kNothing, kReplaced, kRemoved, kLinked };

struct BetweenCase {
  const char* name;
  const char* looked;  // the name looked at; TAGSPIN.LIN is opened
  Between between;
  Errno opened;
  const char* bytes;
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class LookThenOpen : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(LookThenOpen, OpensWhatTheNameHoldsThen) {
  testing::TempDir dir;
  testing::writeFile("TAGSPIN.LIN", "4\r\n");
  testing::writeFile("OTHER.LIN", "9\r\n");
  PosixFileSystem fs;
  Attributes seen;
  std::unique_ptr<Found> found;
  ASSERT_EQ(fs.look(GetParam().looked, Marks::kLeft, &seen, &found), 0);
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(seen.kind, Kind::kFile);
  switch (GetParam().between) {
    case Between::kNothing:
      break;
    case Between::kReplaced:
      ASSERT_EQ(::rename("OTHER.LIN", "TAGSPIN.LIN"), 0);
      break;
    case Between::kRemoved:
      ASSERT_EQ(::unlink("TAGSPIN.LIN"), 0);
      break;
    case Between::kLinked:
      ASSERT_EQ(::unlink("TAGSPIN.LIN"), 0);
      ASSERT_EQ(::symlink("OTHER.LIN", "TAGSPIN.LIN"), 0);
      break;
  }
  std::unique_ptr<InputFile> file;
  ASSERT_EQ(fs.openInput("TAGSPIN.LIN", &file, std::move(found)), GetParam().opened);
  if (file) {
    EXPECT_EQ(readAll(*file), GetParam().bytes);
  }
}

// The run's own directory, only its owner may write it: its links are followed. What a look at
// one name found is no help to an open of another: that one opens its own.
INSTANTIATE_TEST_SUITE_P(
    Names, LookThenOpen,
    ::testing::Values(BetweenCase{"Nothing", "TAGSPIN.LIN", Between::kNothing, 0, "4\r\n"},
                      BetweenCase{"Replaced", "TAGSPIN.LIN", Between::kReplaced, 0, "9\r\n"},
                      BetweenCase{"Removed", "TAGSPIN.LIN", Between::kRemoved, ENOENT, ""},
                      BetweenCase{"Linked", "TAGSPIN.LIN", Between::kLinked, 0, "9\r\n"},
                      BetweenCase{"AnotherNamesFind", "OTHER.LIN", Between::kNothing, 0, "4\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin::host
