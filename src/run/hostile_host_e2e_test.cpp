// The real program on hosts unlike a plain machine with a plain directory: no /proc, a
// directory closed to new entries, links planted in a shared directory, FIFOs and an endless
// device, a very deep working directory, and what a run puts on the disk against a power cut.
// Each starts from a three-line trail text file on line 2 and a say file of the run before.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"

namespace tagspin {
namespace {

using testing::contentOf;
using testing::hiddenEntries;
using testing::kMatrixTrailText;
using testing::kNewPosition;
using testing::kNewSay;
using testing::kNobody;
using testing::kOldPosition;
using testing::kOldSay;
using testing::LockHolder;
using testing::LockKind;
using testing::logRecord;
using testing::readFile;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;
using testing::writeMatrixStart;

// The status a run's hook ends the child with when this machine cannot make the host.
constexpr int kCannotMakeHost = 90;

int cannotMake(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  return kCannotMakeHost;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A process beside the run that serves a FIFO as another program would; it is ended when the
// object goes.
class Peer {
 public:
  explicit Peer(const std::function<void()>& body) {
    child_ = ::fork();
    if (child_ == 0) {
      ::signal(SIGPIPE, SIG_IGN);
      body();
      ::_exit(0);
    }
  }
  ~Peer() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Waits up to ten seconds for the peer to end by itself.
  void finish() {
    for (int i = 0; i < 1000 && ::waitpid(child_, nullptr, WNOHANG) == 0; ++i) {
      struct timespec step = {0, 10 * 1000000L};
      ::nanosleep(&step, nullptr);
    }
  }

 private:
  pid_t child_ = -1;
};

// ---- No /proc: a chroot'ed door, or a container that covers /proc.

// Gives the run a mount namespace of its own whose /proc is an empty tmpfs. Root needs only
// the namespace; another user first makes a user namespace in which it is root.
int withoutProc() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return cannotMake("unshare");
    auto put = [](const char* path, const std::string& text) {
      int fd = ::open(path, O_WRONLY);
      bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return done;
    };
    if (!put("/proc/self/setgroups", "deny") ||
        !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return cannotMake("user namespace map");
    }
  }
  // Nothing mounted here may reach the host's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return cannotMake("private mounts");
  }
  if (::mount("none", "/proc", "tmpfs", 0, "size=16k") != 0) return cannotMake("tmpfs on /proc");
  if (::access("/proc/self", F_OK) == 0 || ::access("/proc/locks", F_OK) == 0) {
    errno = EEXIST;
    return cannotMake("/proc is still there");
  }
  return 0;
}

struct NoProcRow {
  const char* name;
  const char* lockedFile = nullptr;
  LockKind lock = LockKind::kPosixWrite;
  std::string errorLog;  // "" for none
  std::string positionFile;
  std::string sayFile;
};

void PrintTo(const NoProcRow& row, std::ostream* out) { *out << row.name; }

class NoProc : public ::testing::TestWithParam<NoProcRow> {};

// The replaced files are made under a hidden name and renamed into place; record locks are
// still seen, flock locks (listed only in /proc/locks) are not.
TEST_P(NoProc, RotatesAndSeesRecordLocks) {
  const NoProcRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc itself (for its options and its leak "
                  "check at the exit)";
#endif
  TempDir dir;
  writeMatrixStart();
  RunResult result;
  {
    std::optional<LockHolder> holder;
    if (row.lockedFile != nullptr) {
      holder.emplace(dir.path() + "/" + row.lockedFile, row.lock);
      ASSERT_TRUE(holder->locked());
    }
    result = runTagspin(dir.path(), {}, {.beforeStart = withoutProc});
  }
  if (result.status == kCannotMakeHost)
    GTEST_SKIP() << "no host without /proc here: " << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(contentOf("ERROR.LOG").value_or(""), row.errorLog);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), row.sayFile);
  EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rows, NoProc,
                         ::testing::Values(NoProcRow{.name = "Rotates",
                                                     .errorLog = "",
                                                     .positionFile = kNewPosition,
                                                     .sayFile = kNewSay},
                                           NoProcRow{.name = "RecordLockOnTheTrailTextFileIsSeen",
                                                     .lockedFile = "TAGSPIN.TXT",
                                                     .lock = LockKind::kPosixWrite,
                                                     .errorLog = logRecord(70, "TAGSPIN.TXT"),
                                                     .positionFile = kOldPosition,
                                                     .sayFile = kOldSay},
                                           NoProcRow{.name = "FlockOnTheSayFileIsNotSeen",
                                                     .lockedFile = "TAGSPIN.SAY",
                                                     .lock = LockKind::kFlockExclusive,
                                                     .errorLog = "",
                                                     .positionFile = kNewPosition,
                                                     .sayFile = kNewSay}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- A directory closed to new entries (0555) whose files the board's user may write.

// Root may write any directory, so the run drops to nobody.
int asUnprivileged() {
  if (::geteuid() != 0) return 0;
  if (!testing::becomeUser(kNobody)) return cannotMake("becoming nobody");
  // A build tree under a private directory (a package build in a fresh temporary directory)
  // keeps the program out of nobody's reach.
  if (::access(TAGSPIN_BINARY, X_OK) != 0) return cannotMake("the program out of nobody's reach");
  return 0;
}

struct ClosedDirectoryRow {
  const char* name;
  const char* oldSay = kOldSay;  // nullptr: none
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::string errorLog;
  std::string positionFile;
  std::string sayFile;  // "" for none
  int status = 0;       // 1 when the failure could not be logged
};

void PrintTo(const ClosedDirectoryRow& row, std::ostream* out) { *out << row.name; }

class ClosedDirectory : public ::testing::TestWithParam<ClosedDirectoryRow> {};

// The files are rewritten in place, to their new length; a file that is not there cannot be
// made, and a full disk puts back the bytes it had overwritten.
TEST_P(ClosedDirectory, RewritesTheWritableFilesInPlace) {
  const ClosedDirectoryRow& row = GetParam();
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string board = dir.path() + "/BOARD";
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(board.c_str()), 0);
  writeMatrixStart();
  if (row.oldSay == nullptr) {
    std::filesystem::remove("TAGSPIN.SAY");
  } else {
    writeFile("TAGSPIN.SAY", row.oldSay);
  }
  writeFile("ERROR.LOG", "");
  struct stat before {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &before), 0);
  if (::geteuid() == 0) {
    for (const char* name : {"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY", "ERROR.LOG"}) {
      if (testing::exists(name)) {
        ASSERT_EQ(::chown(name, kNobody, kNobody), 0) << name;
      }
    }
  }
  ASSERT_EQ(::chmod(board.c_str(), 0555), 0);
  const RunResult result =
      runTagspin(board, {}, {.fileSizeLimit = row.fileSizeLimit, .beforeStart = asUnprivileged});
  ASSERT_EQ(::chmod(board.c_str(), 0755), 0);
  if (result.status == kCannotMakeHost) GTEST_SKIP() << "no unprivileged user: " << result.output;
  EXPECT_EQ(result.status, row.status) << result.output;
  EXPECT_EQ(readFile("ERROR.LOG"), row.errorLog);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(contentOf("TAGSPIN.SAY").value_or(""), row.sayFile);
  struct stat after {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the position file was replaced, not rewritten";
  EXPECT_EQ(hiddenEntries(board), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClosedDirectory,
    ::testing::Values(
        // "old say" CR LF is longer than the new say file: the rest is cut off.
        ClosedDirectoryRow{.name = "ShorterContent",
                           .errorLog = "",
                           .positionFile = kNewPosition,
                           .sayFile = kNewSay},
        ClosedDirectoryRow{.name = "LongerContent",
                           .oldSay = "x\r\n",
                           .errorLog = "",
                           .positionFile = kNewPosition,
                           .sayFile = kNewSay},
        ClosedDirectoryRow{.name = "MissingSayFileCannotBeMade",
                           .oldSay = nullptr,
                           .errorLog = logRecord(75, "TAGSPIN.SAY"),
                           .positionFile = kNewPosition,
                           .sayFile = ""},
        // Four bytes fit: the position file's three, but not the say file's five, nor the
        // error log record.
        ClosedDirectoryRow{.name = "FullDiskKeepsTheOldSayFile",
                           .oldSay = "x\r\n",
                           .fileSizeLimit = 4,
                           .errorLog = "",
                           .positionFile = kNewPosition,
                           .sayFile = "x\r\n",
                           .status = 1}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Links planted in a shared directory (sticky and world-writable, as /tmp).

struct SharedLinkRow {
  const char* name;
  mode_t directoryMode;
  uid_t directoryOwner;
  const char* link;  // the program's file that is a link to VICTIM.TXT outside the directory
  uid_t linkOwner;
  bool followed;
  std::string errorLog;  // when not followed (unless the log is the link)
};

void PrintTo(const SharedLinkRow& row, std::ostream* out) { *out << row.name; }

class SharedDirectoryLink : public ::testing::TestWithParam<SharedLinkRow> {};

// As root, a link is followed only where the kernel's protection of such directories would
// follow it: a link of the run's own user or of the directory's owner, or any link where the
// directory is not both sticky and world-writable. Otherwise the run fails with 75 and the
// link's target is untouched.
TEST_P(SharedDirectoryLink, IsFollowedOnlyWhereTheKernelWouldFollowIt) {
  const SharedLinkRow& row = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "a link owned by another user needs root to make";
  TempDir dir;
  const std::string victim = dir.path() + "/VICTIM.TXT";
  writeFile(victim, "victim\r\n");
  const std::string shared = dir.path() + "/SHARED";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(shared.c_str()), 0);
  writeMatrixStart();
  if (std::string(row.link) == "ERROR.LOG") std::filesystem::remove("TAGSPIN.TXT");
  std::filesystem::remove(row.link);
  ASSERT_EQ(::symlink(victim.c_str(), row.link), 0);
  ASSERT_EQ(::lchown(row.link, row.linkOwner, row.linkOwner), 0);
  ASSERT_EQ(::chown(shared.c_str(), row.directoryOwner, row.directoryOwner), 0);
  ASSERT_EQ(::chmod(shared.c_str(), row.directoryMode), 0);

  const RunResult result = runTagspin(shared);
  // A refused log is a failure that could not be logged.
  EXPECT_EQ(result.status, std::string(row.link) == "ERROR.LOG" ? 1 : 0) << result.output;
  EXPECT_TRUE(isLink(row.link));
  if (row.followed) {
    EXPECT_EQ(readFile(victim), kNewSay);
    EXPECT_EQ(readFile("TAGSPIN.LIN"), kNewPosition);
    EXPECT_FALSE(testing::exists("ERROR.LOG")) << result.output;
  } else {
    EXPECT_EQ(readFile(victim), "victim\r\n");
    if (std::string(row.link) != "ERROR.LOG") {
      EXPECT_EQ(contentOf("ERROR.LOG").value_or(""), row.errorLog) << result.output;
    }
    EXPECT_NE(result.output.find("Execution Error # 75"), std::string::npos) << result.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedDirectoryLink,
    ::testing::Values(
        SharedLinkRow{"AnotherUsersLinkIsRefused", 01777, 0, "TAGSPIN.SAY", kNobody, false,
                      logRecord(75, "TAGSPIN.SAY")},
        SharedLinkRow{"OwnLinkIsFollowed", 01777, 0, "TAGSPIN.SAY", 0, true, ""},
        SharedLinkRow{"DirectoryOwnersLinkIsFollowed", 01777, kNobody, "TAGSPIN.SAY", kNobody, true,
                      ""},
        SharedLinkRow{"NotStickyIsFollowed", 0777, 0, "TAGSPIN.SAY", kNobody, true, ""},
        SharedLinkRow{"NotWorldWritableIsFollowed", 01775, 0, "TAGSPIN.SAY", kNobody, true, ""},
        SharedLinkRow{"TrailTextFileIsRefused", 01777, 0, "TAGSPIN.TXT", kNobody, false,
                      logRecord(75, "TAGSPIN.TXT")},
        // Not seen as a position file: line 1 is taken, and its rewrite is refused.
        SharedLinkRow{"PositionFileIsRefused", 01777, 0, "TAGSPIN.LIN", kNobody, false,
                      logRecord(75, "TAGSPIN.TXT")},
        // After a missing trail text file (53) the log itself is refused, twice.
        SharedLinkRow{"ErrorLogIsRefused", 01777, 0, "ERROR.LOG", kNobody, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- FIFOs and an endless device in the place of the program's files.

// Writes the trail text into the FIFO each time it can be opened, as a program that feeds one
// does, until it is ended (while a reader keeps the FIFO open, copy after copy).
void feedTrailText(const std::string& fifo) {
  for (;;) {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, kMatrixTrailText, std::strlen(kMatrixTrailText));
    ::close(fd);
  }
}

// Reads the FIFO once to its end and keeps what it read in GOT.TXT beside it.
void drainInto(const std::string& fifo, const std::string& got) {
  int fd = ::open(fifo.c_str(), O_RDONLY);
  if (fd < 0) return;
  std::string bytes;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  writeFile(got, bytes);
}

enum class Served { kUnserved, kFed, kDrained };

struct FifoRow {
  const char* name;
  const char* fifo;  // the file made a FIFO, or nullptr
  Served served = Served::kUnserved;
  bool endlessNuls = false;  // TAGSPIN.TXT is a link to /dev/zero
  std::string errorLog;      // "" for none
  std::string positionFile;  // "" when TAGSPIN.LIN is the FIFO
  std::string sayFile;       // what the say file, or its reader, holds afterwards
};

void PrintTo(const FifoRow& row, std::ostream* out) { *out << row.name; }

class FifoOrDevice : public ::testing::TestWithParam<FifoRow> {};

// No open waits for ever: a FIFO nobody serves is 68 ("Device unavailable") after a short
// wait, one that is served works, and an endless run of NULs ends as a line too long (5).
TEST_P(FifoOrDevice, NeverHoldsTheRunForEver) {
  const FifoRow& row = GetParam();
  TempDir dir;
  writeMatrixStart();
  if (row.fifo != nullptr) {
    std::filesystem::remove(row.fifo);
    ASSERT_EQ(::mkfifo(row.fifo, 0644), 0);
  }
  if (row.endlessNuls) {
    std::filesystem::remove("TAGSPIN.TXT");
    ASSERT_EQ(::symlink("/dev/zero", "TAGSPIN.TXT"), 0);
  }
  const std::string fifo = dir.path() + "/" + (row.fifo != nullptr ? row.fifo : "");
  const std::string got = dir.path() + "/GOT.TXT";
  std::optional<Peer> peer;
  if (row.served == Served::kFed) peer.emplace([&] { feedTrailText(fifo); });
  if (row.served == Served::kDrained) peer.emplace([&] { drainInto(fifo, got); });
  const RunResult result = runTagspin(dir.path());
  if (row.served == Served::kDrained) peer->finish();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(contentOf("ERROR.LOG").value_or(""), row.errorLog) << result.output;
  if (!row.positionFile.empty()) {
    EXPECT_EQ(readFile("TAGSPIN.LIN"), row.positionFile);
  }
  if (row.served == Served::kDrained) {
    EXPECT_EQ(readFile(got), row.sayFile);
  } else if (row.fifo == nullptr || std::string(row.fifo) != "TAGSPIN.SAY") {
    EXPECT_EQ(readFile("TAGSPIN.SAY"), row.sayFile);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FifoOrDevice,
                         ::testing::Values(FifoRow{.name = "TrailTextNobodyWrites",
                                                   .fifo = "TAGSPIN.TXT",
                                                   .errorLog = logRecord(68, "TAGSPIN.TXT"),
                                                   .positionFile = kOldPosition,
                                                   .sayFile = kOldSay},
                                           FifoRow{.name = "TrailTextFed",
                                                   .fifo = "TAGSPIN.TXT",
                                                   .served = Served::kFed,
                                                   .errorLog = "",
                                                   .positionFile = kNewPosition,
                                                   .sayFile = kNewSay},
                                           FifoRow{.name = "SayFileNobodyReads",
                                                   .fifo = "TAGSPIN.SAY",
                                                   .errorLog = logRecord(68, "TAGSPIN.SAY"),
                                                   .positionFile = kNewPosition,
                                                   .sayFile = ""},
                                           FifoRow{.name = "SayFileDrained",
                                                   .fifo = "TAGSPIN.SAY",
                                                   .served = Served::kDrained,
                                                   .errorLog = "",
                                                   .positionFile = kNewPosition,
                                                   .sayFile = kNewSay},
                                           // Not seen as a position file: line 1 is taken, and its
                                           // rewrite finds no reader.
                                           FifoRow{.name = "PositionFileNobodyReads",
                                                   .fifo = "TAGSPIN.LIN",
                                                   .errorLog = logRecord(68, "TAGSPIN.TXT"),
                                                   .positionFile = "",
                                                   .sayFile = kOldSay},
                                           FifoRow{.name = "TrailTextEndlessNuls",
                                                   .fifo = nullptr,
                                                   .endlessNuls = true,
                                                   .errorLog = logRecord(5, "TAGSPIN.TXT"),
                                                   .positionFile = kOldPosition,
                                                   .sayFile = kOldSay}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- A working directory 9,000 characters deep.

// Makes directories below the working directory until its path is length characters long
// and enters them; takes them away again, from the bottom, when the object goes.
class DeepDirectory {
 public:
  explicit DeepDirectory(std::size_t length) {
    std::size_t at = std::filesystem::current_path().string().size();
    while (at < length) {
      std::size_t size = std::min<std::size_t>(200, length - at - 1);
      if (length - at - 1 - size > 0 && length - at - 1 - size < 2) size -= 2;
      std::string name(size, static_cast<char>('a' + levels_.size() % 26));
      if (::mkdir(name.c_str(), 0755) != 0 || ::chdir(name.c_str()) != 0) {
        ADD_FAILURE() << "cannot go " << at << " characters deep";
        return;
      }
      levels_.push_back(name);
      at += 1 + size;
    }
  }
  ~DeepDirectory() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
      std::filesystem::remove_all(entry.path().filename(), ignored);
    }
    while (!levels_.empty()) {
      if (::chdir("..") != 0) return;
      ::rmdir(levels_.back().c_str());
      levels_.pop_back();
    }
  }
  DeepDirectory(const DeepDirectory&) = delete;
  DeepDirectory& operator=(const DeepDirectory&) = delete;

 private:
  std::vector<std::string> levels_;
};

// Links are resolved from the directory that holds them, so the depth never makes a name
// fail: the position file's target and the say file's target in a subdirectory take their
// new content, and the links stay.
TEST(DeepWorkingDirectory, LinkedFilesAreRewrittenThroughTheirLinks) {
  TempDir dir;
  DeepDirectory deep(9000);
  std::string cwd(10000, '\0');
  ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr) << std::strerror(errno);
  ASSERT_EQ(std::strlen(cwd.c_str()), 9000u);
  writeFile("TAGSPIN.TXT", kMatrixTrailText);
  writeFile("REAL.LIN", kOldPosition);
  ASSERT_EQ(::symlink("REAL.LIN", "TAGSPIN.LIN"), 0);
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  writeFile("SUB/TARGET.SAY", kOldSay);
  ASSERT_EQ(::symlink("SUB/TARGET.SAY", "TAGSPIN.SAY"), 0);

  const RunResult result = runTagspin(".");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(testing::exists("ERROR.LOG")) << readFile("ERROR.LOG");
  EXPECT_EQ(readFile("REAL.LIN"), kNewPosition);
  EXPECT_EQ(readFile("SUB/TARGET.SAY"), kNewSay);
  EXPECT_TRUE(isLink("TAGSPIN.LIN"));
  EXPECT_TRUE(isLink("TAGSPIN.SAY"));
}

// ---- A power cut: what is on the disk when the run has ended.

std::string findOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    std::string candidate = directory + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The system calls of a run, traced: each replaced file's bytes are synced before its rename,
// and its directory after it, so a power cut after the run can undo neither.
TEST(PowerLoss, TheDirectoryIsSyncedAfterEachRename) {
  const std::string strace = findOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (scripts/deps.sh installs it)";
  TempDir dir;
  writeMatrixStart();
  const std::string trace = dir.path() + "/TRACE.OUT";
  const RunResult result =
      runTagspin(dir.path(), {},
                 {.launcher = {strace, "-f", "-y", "-qq", "-o", trace, "-e",
                               "trace=fdatasync,fsync,rename,renameat,renameat2"}});
  const std::string calls = contentOf(trace).value_or("");
  if (calls.find("fdatasync(") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here (status " << result.status << "): " << result.output;
  }
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizers' leak check cannot run under a tracer
  EXPECT_EQ(result.status, 0) << result.output;
#endif
  EXPECT_EQ(readFile("TAGSPIN.LIN"), kNewPosition);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), kNewSay);

  // The calls in order, without the process number in front.
  std::vector<std::string> lines;
  std::istringstream in(calls);
  const std::regex process(R"(^\d+ +)");
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_replace(line, process, ""));
  }
  const std::regex dataSync(R"(fdatasync\(\d+<.*\) += 0)");
  const std::regex directorySync("fsync\\(\\d+<" + dir.path() + ">\\) += 0");
  for (const char* name : {"TAGSPIN.LIN", "TAGSPIN.SAY"}) {
    SCOPED_TRACE(name);
    // The directory is named by a descriptor, or is the working directory.
    const std::string here = "(\\d+|AT_FDCWD)<" + dir.path() + ">";
    const std::regex rename("renameat2?\\(" + here + ", \"\\.tagspin-[^\"]+\", " + here + ", \"" +
                            name + "\"(, 0)?\\) += 0");
    std::size_t at = 0;
    while (at < lines.size() && !std::regex_match(lines[at], rename)) ++at;
    ASSERT_LT(at, lines.size()) << calls;
    ASSERT_GT(at, 0u);
    EXPECT_TRUE(std::regex_match(lines[at - 1], dataSync)) << lines[at - 1];
    ASSERT_LT(at + 1, lines.size()) << calls;
    EXPECT_TRUE(std::regex_match(lines[at + 1], directorySync)) << lines[at + 1];
  }
}

}  // namespace
}  // namespace tagspin
