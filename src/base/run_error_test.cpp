#include "base/run_error.h"

#include <gtest/gtest.h>

namespace tagspin {
namespace {

// Tests elsewhere compare raised numbers with these names, so the names themselves must carry
// the numbers of the message table.
TEST(ErrorNumber, EachNameCarriesItsNumber) {
  struct Case {
    ErrorNumber name;
    int number;
  };
  const Case cases[] = {
      {kIllegalFunctionCall, 5},  {kOverflow, 6},
      {kOutOfMemory, 7},          {kTypeMismatch, 13},
      {kOutOfStringSpace, 14},    {kDeviceFault, 25},
      {kBadFileNameOrNumber, 52}, {kFileNotFound, 53},
      {kBadFileMode, 54},         {kFileAlreadyOpen, 55},
      {kDeviceIoError, 57},       {kDiskFull, 61},
      {kInputPastEnd, 62},        {kBadFileName, 64},
      {kTooManyFiles, 67},        {kDeviceUnavailable, 68},
      {kPermissionDenied, 70},    {kDiskNotReady, 71},
      {kDiskMediaError, 72},      {kPathFileAccessError, 75},
      {kPathNotFound, 76},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.name), c.number);
    EXPECT_EQ(RunError(c.name).number(), c.number);
  }
}

}  // namespace
}  // namespace tagspin
