/*
 * Parses and copies the record through getxattr and fsetxattr. Failures go unreported:
 * readDosMarks leaves out's marks as they were, and copyDosRecord leaves the open file as it is.
 */
#include "host/dos_attributes.h"

#include <sys/types.h>
#include <sys/xattr.h>

namespace tagspin::host {

void readDosMarks(const std::string& path, Attributes* out) {
  char value[64];
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (n < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return;
  value[n] = '\0';
  unsigned bits = 0;
  bool any = false;
  for (ssize_t i = 2; i < n; ++i) {
    char c = value[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) break;
    // The mask keeps the last four digits. For 0x12 the steps give 1, then 0x12 (binary 10010), so
    // hidden is set and system is clear.
    bits = (bits << 4 | static_cast<unsigned>(digit)) & 0xFFFF;
    any = true;
  }
  if (!any) return;
  out->hidden = (bits & 0x2) != 0;
  out->system = (bits & 0x4) != 0;
}

void copyDosRecord(const std::string& from, int to) {
  // With size 0 the call reports the length, which sizes the buffer.
  ssize_t n = ::getxattr(from.c_str(), "user.DOSATTRIB", nullptr, 0);
  if (n <= 0) return;
  std::string value(static_cast<std::size_t>(n), '\0');
  n = ::getxattr(from.c_str(), "user.DOSATTRIB", value.data(), value.size());
  if (n > 0) (void)::fsetxattr(to, "user.DOSATTRIB", value.data(), static_cast<std::size_t>(n), 0);
}

}  // namespace tagspin::host
