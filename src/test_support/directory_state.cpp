/*
 * Renders a directory tree as text that can be compared as one string. directoryState starts
 * describe at the root; describe writes one entry, adds the sorted attributes from attributesOf
 * and calls itself for the entries of a directory. Entries are named from ".", whatever the
 * directory's own path. Access times are left out, since the reading done here can move them.
 */
#include "test_support/directory_state.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "test_support/files.h"

namespace tagspin::testing {
namespace {

std::string attributesOf(const std::string& path) {
  std::vector<char> names(65536);
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  // No attributes and a failed listing both give an empty text.
  if (n <= 0) return std::string();
  std::set<std::string> sorted;
  // The names lie back to back, each ended by a NUL: "user.a" and "user.bc" fill 15 bytes, so at
  // goes 0, 7, 15 and the loop stops.
  for (ssize_t at = 0; at < n;
       at += static_cast<ssize_t>(std::string(names.data() + at).size()) + 1) {
    sorted.insert(names.data() + at);
  }
  std::string out;
  for (const std::string& name : sorted) {
    std::vector<char> value(65536);
    const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    out += " " + name + "=" + (got >= 0 ? std::string(value.data(), got) : std::string("?"));
  }
  return out;
}

void describe(const std::string& path, const std::string& shown, std::ostringstream& out) {
  struct stat st;
  // lstat describes a link itself, so a link to a directory is not descended into and a cycle of
  // links cannot trap the recursion.
  if (::lstat(path.c_str(), &st) != 0) {
    out << shown << " vanished\n";
    return;
  }
  out << shown << " mode " << std::oct << st.st_mode << std::dec << " owner " << st.st_uid << ":"
      << st.st_gid << " links " << st.st_nlink << " size " << st.st_size << " modified "
      << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " changed " << st.st_ctim.tv_sec << "."
      << st.st_ctim.tv_nsec << attributesOf(path);
  if (S_ISLNK(st.st_mode)) {
    out << " -> " << std::filesystem::read_symlink(path).string();
  } else if (S_ISREG(st.st_mode)) {
    out << " bytes " << contentOf(path).value_or("(unreadable)");
  }
  out << "\n";
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : entriesOf(path))
      describe(path + "/" + name, shown + "/" + name, out);
  }
}

}  // namespace

std::string directoryState(const std::string& directory) {
  std::ostringstream out;
  describe(directory, ".", out);
  return out.str();
}

}  // namespace tagspin::testing
