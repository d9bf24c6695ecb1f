/*
 * Drains the file through a 7-byte buffer; got starts at 1 only to enter the loop, which a read of
 * 0 bytes ends.
 */
#include "test_support/read_all.h"

#include <gtest/gtest.h>

namespace tagspin::testing {

std::string readAll(host::InputFile& file) {
  std::string bytes;
  char buffer[7];
  for (std::size_t got = 1; got > 0;) {
    const host::Errno error = file.read(buffer, sizeof buffer, &got);
    if (error != 0) {
      ADD_FAILURE() << "the read failed with errno " << error;
      break;
    }
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace tagspin::testing
