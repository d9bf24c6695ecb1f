/*
 * Gives a test a throwaway directory to work in, runs the binary there in a forked child, and
 * inspects the files and text the run leaves. The working directory belongs to the whole process,
 * so a TempDir must exist before relative paths are used, and nested ones must end in reverse
 * order. Setup trouble shows in three ways: an exception for a directory or pipe that cannot be
 * made, a test failure for a file that cannot be read or written, and an exit status of 122 to 127
 * for a step that fails in the child.
 */
#include "test_support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support/child_process.h"

namespace tagspin::testing {

TempDir::TempDir() {
  char buffer[] = "/tmp/tsXXXXXX";
  if (::mkdtemp(buffer) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer;
  // Taken before the change of directory, because the destructor has to return there.
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Leaves the directory before deleting it; errors are swallowed here and below, since a
  // destructor must not throw.
  std::filesystem::current_path(previous_, ignored);
  // Read-only directories left by a test would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped because permissions() follows them and would change a directory outside
    // the tree. The rights are added before the increment, which is the step that opens this
    // directory.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return std::string();
  }
  std::ostringstream content;
  // For an empty file this sets the fail bit of content, but str() still gives the empty string.
  content << in.rdbuf();
  return content.str();
}

std::optional<std::string> contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void setDosAttributes(const std::string& path, std::string_view value) {
  ASSERT_EQ(::setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0)
      << path << ": " << std::strerror(errno);
}

bool writeSparseFile(const std::string& path, std::uint64_t size,
                     const std::vector<SparsePiece>& pieces, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = path + ": " + std::strerror(errno);
    return false;
  }
  // Extends the file without writing data, so what the pieces do not cover stays a hole. A short
  // write counts as failure, and no piece is written after the first failure.
  bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (const SparsePiece& piece : pieces) {
    made = made &&
           ::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(piece.offset)) ==
               static_cast<ssize_t>(piece.bytes.size());
  }
  // The reason is taken before fsync, which could overwrite errno.
  if (!made) *why = path + ": " + std::strerror(errno);
  // File systems may put off allocation, so the data is flushed before st_blocks is read.
  made = ::fsync(fd) == 0 && made;
  struct stat st {};
  made = made && ::fstat(fd, &st) == 0;
  ::close(fd);
  // For a size of 1048576, one 4096-byte piece may take 8 blocks, and 8 * 512 = 4096 passes; 2048
  // blocks give the full size and fail. A size of 0 always fails, as 0 >= 0.
  if (made && static_cast<std::uint64_t>(st.st_blocks) * 512 >= size) {
    *why = "the file system of " + path + " keeps no holes (" + std::to_string(st.st_blocks) +
           " blocks of 512 bytes for " + std::to_string(size) + " bytes)";
    return false;
  }
  return made;
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

RunResult runTagspin(const std::string& directory, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  int pipeFds[2], errorFds[2];
  if (::pipe(pipeFds) != 0 || ::pipe(errorFds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(errorFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(errorFds[0]);
    ::close(errorFds[1]);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    if (options.outputReaderGone) {
      int gone[2];
      if (::pipe(gone) != 0) ::_exit(123);
      ::close(gone[0]);
      ::dup2(gone[1], STDOUT_FILENO);
      ::close(gone[1]);
      // A test runner may ignore the signal; the program must stand it as it comes.
      ::signal(SIGPIPE, SIG_DFL);
    }
    // No controlling terminal: the run must not wait for a key or draw on a screen.
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    // The child already stands in the directory, which must be empty to be removed. Its path must
    // be absolute, since a relative one would now be looked up inside the directory itself.
    if (options.removeWorkingDirectory && ::rmdir(directory.c_str()) != 0) ::_exit(125);
    if (options.fileSizeLimit != RLIM_INFINITY) {
      // The program itself keeps the signal for passing the limit from ending the run.
      ::signal(SIGXFSZ, SIG_DFL);
      // The hard limit is lowered too, so a program without privileges cannot raise it again.
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    // Comes after the steps above, which may need the rights given up here; the hook below
    // therefore runs as the new user and under the size limit.
    if (options.user >= 0 && !becomeUser(options.user)) ::_exit(122);
    if (options.beforeStart) {
      if (int status = options.beforeStart(); status != 0) ::_exit(status);
    }
    std::vector<char*> argv;
    std::string program = TAGSPIN_BINARY;
    std::vector<std::string> copies(options.launcher);
    copies.push_back(program);
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    // The pointers lead into copies, so they are taken only once it is complete; a later push_back
    // could move the strings.
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ::close(errorFds[1]);
  RunResult result;
  // Both pipes at once, so that neither fills up while the other is read.
  pollfd open[2] = {{pipeFds[0], POLLIN, 0}, {errorFds[0], POLLIN, 0}};
  std::string* into[2] = {&result.output, &result.errors};
  // Runs until both pipes reach their end, which needs every holder of a write end to close it,
  // including any process the program leaves behind.
  for (int left = 2; left > 0;) {
    if (::poll(open, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents, and the read then returns 0 and closes the pipe.
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(open[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(open[i].fd);
        // poll ignores an entry with a negative descriptor.
        open[i].fd = -1;
        --left;
      }
    }
  }
  // Waiting comes after the reading, because a child blocked on a full pipe would never exit.
  result.status = waitForExit(child);
  return result;
}

bool becomeUser(int user) { return becomeUser(user, user); }

bool becomeUser(int user, int group) {
  // The user changes last: once root is given up, the groups can no longer be set.
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(group)) == 0 &&
         ::setuid(static_cast<uid_t>(user)) == 0;
}

bool userCanRunTagspin(int user) {
  // The switch cannot be undone, so a child makes it. access() checks the real user, which setuid
  // also changes when root calls it.
  return runInChild([user] {
           return becomeUser(user) && ::access(TAGSPIN_BINARY, X_OK) == 0 ? 0 : 1;
         }) == 0;
}

std::string logRecord(int16_t number, std::string_view lastFileName) {
  // Written out here rather than taken from the program, so a test of the log compares the
  // program against its record's layout.
  std::string bytes = "*** Kelvor *** Execution error # " + std::to_string(number) + "\r\n\r\n\r\n";
  if (!lastFileName.empty()) bytes += "Last file opened " + std::string(lastFileName) + "\r\n";
  return bytes + std::string(66, '-') + "\r\n";
}

// Turns /tmp/tsAb12 into C:\TMP\TSAB12\. Only a to z are raised, and a trailing slash in the input
// would double the last backslash.
std::string drivePath(const std::string& hostDirectory) {
  std::string name = "C:";
  for (char c : hostDirectory) {
    name += c == '/' ? '\\' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return name + "\\";
}

int lastLoggedErrorNumber(const std::string& directory) {
  std::ifstream in(directory + "/ERROR.LOG", std::ios::binary);
  if (!in) return -1;
  static constexpr std::string_view kHead = "*** Kelvor *** Execution error #";
  int number = -1;
  std::string line;
  while (std::getline(in, line)) {
    // Later records overwrite earlier ones, so the last wins. atoi skips the space after the head
    // and stops at the CR that getline leaves.
    if (line.rfind(kHead, 0) == 0) number = std::atoi(line.c_str() + kHead.size());
  }
  return number;
}

void expectLastFileOpened(const std::string& directory, const std::string& name) {
  const std::optional<std::string> log = contentOf(directory + "/ERROR.LOG");
  if (!log) return;
  EXPECT_NE(log->rfind("\r\nLast file opened " + name + "\r\n"), std::string::npos) << *log;
}

void expectTrapped(const std::string& directory, const RunResult& result, int number) {
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(lastLoggedErrorNumber(directory), number) << result.output;
}

std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::set<std::string> hiddenEntriesOf(const std::string& directory) {
  std::set<std::string> names = entriesOf(directory);
  std::erase_if(names, [](const std::string& name) { return name[0] != '.'; });
  return names;
}

std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::string numberedLine(int n) {
  // Room for "LINE " and ten digits with the closing null; numbers under seven digits are padded
  // with zeros.
  char text[16];
  std::snprintf(text, sizeof text, "LINE %07d", n);
  return text;
}

std::string numberedTrailText(int lines) {
  std::string text;
  text.reserve(static_cast<std::size_t>(lines) * 14);
  for (int i = 1; i <= lines; ++i) text += numberedLine(i) + "\r\n";
  return text;
}

bool isNumberLine(const std::optional<std::string>& content) {
  // Accepts 3, -.5 and 1E+10 before the CR LF, but not "5.", a leading space or a one-digit
  // exponent. The whole content must match, so a second line fails.
  static const std::regex form(R"(-?([0-9]+(\.[0-9]+)?|\.[0-9]+)(E[+-][0-9]{2})?\r\n)");
  return content && std::regex_match(*content, form);
}

}  // namespace tagspin::testing
