// Test helpers: a temporary working directory, whole-file reads and writes,
// and running the real binary.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tagspin::testing {

// A fresh directory under /tmp with an 8.3 name that becomes the working
// directory for the object's lifetime, then is removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Writes bytes as the whole content of path (relative to the working directory).
void writeFile(const std::string& path, const std::string& bytes);
// The whole content of path; fails the test when it cannot be read.
std::string readFile(const std::string& path);
// The whole content of path, or nothing when it cannot be read; never fails the test.
std::optional<std::string> contentOf(const std::string& path);
// Whether path exists.
bool exists(const std::string& path);
// Gives path the DOS attributes a file server keeps for it (the user.DOSATTRIB extended
// attribute, such as "0x21"); fails the test when the host refuses.
void setDosAttributes(const std::string& path, std::string_view value);

// Bytes at an offset of a file that is otherwise holes.
struct SparsePiece {
  std::uint64_t offset = 0;
  std::string bytes;
};
// Makes path a file of size bytes that holds only the pieces, with no data on the disk for the
// rest; false (with the reason in *why) when the file system keeps no holes for it.
bool writeSparseFile(const std::string& path, std::uint64_t size,
                     const std::vector<SparsePiece>& pieces, std::string* why);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal number
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to standard error
};

struct RunOptions {
  // The largest file the program may write: the disk is full for it from this size on (the
  // signal for passing the limit is at its default action, which the program must stand).
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // The working directory is removed just before the program starts in it.
  bool removeWorkingDirectory = false;
  // Standard output is a pipe whose reader has gone (nothing of it is captured).
  bool outputReaderGone = false;
  // The program runs as this user and group (as root only); -1: as the test does.
  int user = -1;
  // Runs in the child just before the program starts, in its working directory: an unusual
  // host made for this run alone. A status other than 0 ends the child with it instead (what
  // the hook wrote to standard error tells why).
  std::function<int()> beforeStart = {};
  // A command that starts the program, such as a tracer: the program and its arguments follow.
  std::vector<std::string> launcher = {};
};

// The user and group a test run by root takes to meet the permissions ordinary users meet.
inline constexpr int kNobody = 65534;

// Makes this process the user, with that user's group and no other groups (as root only);
// false when the host refuses.
bool becomeUser(int user);
// Makes this process the user with group as its group and no other groups (as root only), as a
// member of a board's group would run there; false when the host refuses.
bool becomeUser(int user, int group);
// Whether the user can run the tagspin binary (every directory above it searchable for them).
bool userCanRunTagspin(int user);

// Runs the tagspin binary in directory with the arguments, standard input from /dev/null,
// standard output and standard error each into a pipe of its own, and no controlling terminal.
RunResult runTagspin(const std::string& directory, const std::vector<std::string>& arguments = {},
                     const RunOptions& options = {});

// The names of the entries of directory, "." and ".." left out.
std::set<std::string> entriesOf(const std::string& directory);
// The names among them that start with a period: the temporary files a run must never leave
// behind are among them.
std::set<std::string> hiddenEntriesOf(const std::string& directory);

// text, times over.
std::string repeated(std::string_view text, int times);

// "LINE 0000042": line n of a numbered trail text file, 12 bytes.
std::string numberedLine(int n);
// A trail text file of that many numbered lines, each ending in CR LF.
std::string numberedTrailText(int lines);
// Whether content is a whole position file as a run writes it: one number, then CR LF, and
// nothing else; false for no content.
bool isNumberLine(const std::optional<std::string>& content);

// The bytes of one ERROR.LOG record for the error number (1 to 255) and the last file name.
std::string logRecord(int16_t number, std::string_view lastFileName);

// The drive and directory form of a host directory: C:\ and its components in upper case,
// ending in a backslash.
std::string drivePath(const std::string& hostDirectory);

// The error number in the last record of ERROR.LOG in directory; -1 when there is none.
int lastLoggedErrorNumber(const std::string& directory);

// Checks that the last record of ERROR.LOG in directory names name as the last file opened;
// no log at all passes (a failure that ends with the default report logs nothing).
void expectLastFileOpened(const std::string& directory, const std::string& name);

// Checks that the run trapped a failure with this error number: it ended with exit status 0
// and the last record of ERROR.LOG in directory names the number.
void expectTrapped(const std::string& directory, const RunResult& result, int number);

}  // namespace tagspin::testing
