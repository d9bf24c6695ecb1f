/*
 * Checks the text of one log record, line by line and as the bytes it makes with a CR LF after
 * each line, without opening a file.
 */
#include "errors/error_log.h"

#include <gtest/gtest.h>

#include <string>

namespace tagspin {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST(ErrorLogRecord, For53AndTheDefaultTrailTextFileIsExactly139Bytes) {
  const std::string expected =
      "*** Kelvor *** Execution error # 53\r\n\r\n\r\n"
      "Last file opened TAGSPIN.TXT\r\n" +
      std::string(66, '-') + "\r\n";
  const std::string bytes = joined(errorLogRecord(53, "TAGSPIN.TXT"));
  EXPECT_EQ(bytes.size(), 139u);
  EXPECT_EQ(bytes, expected);
}

TEST(ErrorLogRecord, LeavesOutTheFileLineOnlyWhenThereIsNoName) {
  EXPECT_EQ(joined(errorLogRecord(5, "")),
            "*** Kelvor *** Execution error # 5\r\n\r\n\r\n" + std::string(66, '-') + "\r\n");
  EXPECT_EQ(errorLogRecord(255, "C:\\BBS\\TAGSPIN.TXT")[0], "*** Kelvor *** Execution error # 255");
  EXPECT_EQ(errorLogRecord(255, "C:\\BBS\\TAGSPIN.TXT")[3],
            "Last file opened C:\\BBS\\TAGSPIN.TXT");
}

}  // namespace
}  // namespace tagspin
