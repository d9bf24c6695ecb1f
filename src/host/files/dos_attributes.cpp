#include "host/files/dos_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

namespace tagspin::host {
namespace {

constexpr const char* kRecordName = "user.DOSATTRIB";
// The marks are read from a record's first bytes: "0x" and at most four hex digits, and what
// some servers add behind.
constexpr std::size_t kLongestRecord = 63;

// The marks of a record's text: "0x" and hex digits, of which the last four count.
void parseMarks(std::string_view value, bool* hidden, bool* system) {
  *hidden = *system = false;
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return;
  unsigned bits = 0;
  bool any = false;
  for (std::size_t i = 2; i < value.size(); ++i) {
    char c = value[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    bits = (bits << 4 | static_cast<unsigned>(digit)) & 0xFFFF;
    any = true;
  }
  if (!any) return;
  *hidden = (bits & 0x2) != 0;
  *system = (bits & 0x4) != 0;
}

}  // namespace

DosRecord dosRecordOf(int fd) {
  DosRecord record;
  char value[256];
  ssize_t n = ::fgetxattr(fd, kRecordName, value, sizeof value);
  if (n > 0) {
    record.value.assign(value, static_cast<std::size_t>(n));
  } else if (n < 0 && errno == ERANGE) {
    // A server's longer form (text and a binary part behind it), kept whole for the copy.
    n = ::fgetxattr(fd, kRecordName, nullptr, 0);
    if (n <= 0) return record;
    record.value.resize(static_cast<std::size_t>(n));
    n = ::fgetxattr(fd, kRecordName, record.value.data(), record.value.size());
    record.value.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  // Only the text before a NUL counts for the marks.
  parseMarks(std::string_view(record.value.c_str()), &record.hidden, &record.system);
  return record;
}

bool readDosMarks(const std::string& path, Attributes* out) {
  char value[kLongestRecord + 1];
  // The entry itself: a link put in its place since it was found leads nowhere.
  ssize_t n = ::lgetxattr(path.c_str(), kRecordName, value, kLongestRecord);
  if (n < 0) return errno != ENOENT && errno != ENOTDIR && errno != ENOTSUP;
  parseMarks(std::string_view(value, static_cast<std::size_t>(n)), &out->hidden, &out->system);
  return true;
}

void copyDosRecord(const DosRecord& record, int to) {
  if (record.value.empty()) return;
  (void)::fsetxattr(to, kRecordName, record.value.data(), record.value.size(), 0);
}

}  // namespace tagspin::host
