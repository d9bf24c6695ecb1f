// The real program on hosts unlike a plain machine with a plain directory: no /proc, a
// directory closed to new entries, links planted in a shared directory, FIFOs and an endless
// device, a very deep working directory, and what a run puts on the disk against a power cut.
// Each starts from a three-line trail text file on line 2 and a say file of the run before.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/system/deadline.h"
#include "test_support/child_process.h"
#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"
#include "test_support/private_mounts.h"
#include "test_support/user_namespace.h"

namespace tagspin {
namespace {

using testing::becomeUser;
using testing::contentOf;
using testing::drivePath;
using testing::enterPrivateMounts;
using testing::hiddenEntriesOf;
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
using testing::runInChild;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::waitForExit;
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
    waitForExit(child_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // Waits up to ten seconds for the peer to end by itself.
  void finish() {
    const host::Deadline patience = host::Deadline::after(10 * 1000);
    while (::waitpid(child_, nullptr, WNOHANG) == 0 && !patience.passed()) host::sleepMs(10);
  }

 private:
  pid_t child_ = -1;
};

// ---- No /proc: a chroot'ed door, or a container that covers /proc.

// Gives the run a mount namespace of its own whose /proc is an empty tmpfs. Root needs only
// the namespace; another user first makes a user namespace in which it is root.
int withoutProc() {
  if (const std::string refused = enterPrivateMounts(); !refused.empty()) {
    std::fprintf(stderr, "%s\n", refused.c_str());
    return kCannotMakeHost;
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
  EXPECT_EQ(hiddenEntriesOf(dir.path()), std::set<std::string>{});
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

constexpr uid_t kMember = 4242;  // the hostile member of the board's group (no account needed)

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
  uid_t directoryOwner = 0;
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
  ASSERT_EQ(::chown(board.c_str(), row.directoryOwner, 0), 0);
  ASSERT_EQ(::chmod(board.c_str(), 0555), 0);
  const RunResult result =
      runTagspin(board, {}, {.fileSizeLimit = row.fileSizeLimit, .beforeStart = asUnprivileged});
  ASSERT_EQ(::chown(board.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.c_str(), 0755), 0);
  if (result.status == kCannotMakeHost) GTEST_SKIP() << "no unprivileged user: " << result.output;
  EXPECT_EQ(result.status, row.status) << result.output;
  EXPECT_EQ(readFile("ERROR.LOG"), row.errorLog);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(contentOf("TAGSPIN.SAY").value_or(""), row.sayFile);
  struct stat after {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the position file was replaced, not rewritten";
  EXPECT_EQ(hiddenEntriesOf(board), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClosedDirectory,
    ::testing::Values(
        // "old say" CR LF is longer than the new say file: the rest is cut off.
        ClosedDirectoryRow{.name = "ShorterContent",
                           .errorLog = "",
                           .positionFile = kNewPosition,
                           .sayFile = kNewSay},
        // Only a trusted owner's directory closed so is a setting of the sysop's: another
        // user's may have been closed to make the run write a file in place.
        ClosedDirectoryRow{.name = "AnotherUsersDirectoryIsNotWrittenInPlace",
                           .errorLog = logRecord(75, "TAGSPIN.TXT"),
                           .positionFile = kOldPosition,
                           .sayFile = kOldSay,
                           .directoryOwner = kMember},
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

// ---- A directory whose entries are kept: immutable (chattr +i) or append-only (chattr +a).

// Sets or clears the directory's inode flag; false with errno when the host refuses.
bool setDirectoryFlag(const std::string& directory, int flag, bool on) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

struct KeptDirectoryRow {
  const char* name;
  int flag;
  bool withoutProc;       // no /proc: the new files are made under a temporary name at once
  bool rewrittenInPlace;  // else the run fails on the position file with 75
};

void PrintTo(const KeptDirectoryRow& row, std::ostream* out) { *out << row.name; }

class KeptDirectory : public ::testing::TestWithParam<KeptDirectoryRow> {};

// An immutable directory takes no new entry, as a closed (0555) one, so the files are
// rewritten in place; an append-only one takes new entries but keeps every old one, so no
// rename can replace a file there and the run fails before it makes a temporary name it could
// not take away. Either way no temporary file is left.
TEST_P(KeptDirectory, RewritesInPlaceOrFailsLeavingNothing) {
  const KeptDirectoryRow& row = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (row.withoutProc) GTEST_SKIP() << "the sanitizers' runtime needs /proc itself";
#endif
  TempDir dir;
  writeMatrixStart();
  writeFile("ERROR.LOG", "");
  // Root's rewrite in place keeps no set-id bit, which the kernel would leave for root.
  ASSERT_EQ(::chmod("TAGSPIN.SAY", 06755), 0);
  struct stat before {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &before), 0);
  if (!setDirectoryFlag(dir.path(), row.flag, true)) {
    GTEST_SKIP() << "the directory's flags cannot be set here: " << std::strerror(errno);
  }
  const RunResult result =
      runTagspin(dir.path(), {}, {.beforeStart = row.withoutProc ? withoutProc : nullptr});
  ASSERT_TRUE(setDirectoryFlag(dir.path(), row.flag, false)) << std::strerror(errno);
  if (result.status == kCannotMakeHost) {
    GTEST_SKIP() << "no host without /proc here: " << result.errors;
  }
  EXPECT_EQ(result.status, 0) << result.errors;
  // No temporary file stays. The file the runs take turns on stays where the directory lets
  // nothing go (append-only), for the next run to take its turn on.
  EXPECT_EQ(hiddenEntriesOf(dir.path()), row.flag == FS_APPEND_FL
                                             ? std::set<std::string>{".tagspin.turn"}
                                             : std::set<std::string>{});
  struct stat after {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  if (row.rewrittenInPlace) {
    EXPECT_EQ(readFile("ERROR.LOG"), "");
    EXPECT_EQ(readFile("TAGSPIN.LIN"), kNewPosition);
    EXPECT_EQ(readFile("TAGSPIN.SAY"), kNewSay);
    struct stat say {};
    ASSERT_EQ(::stat("TAGSPIN.SAY", &say), 0);
    EXPECT_EQ(say.st_mode & 07777, 0755u);
  } else {
    EXPECT_EQ(readFile("ERROR.LOG"), logRecord(75, "TAGSPIN.TXT"));
    EXPECT_EQ(readFile("TAGSPIN.LIN"), kOldPosition);
    EXPECT_EQ(readFile("TAGSPIN.SAY"), kOldSay);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeptDirectory,
    ::testing::Values(KeptDirectoryRow{"Immutable", FS_IMMUTABLE_FL, false, true},
                      KeptDirectoryRow{"ImmutableWithoutProc", FS_IMMUTABLE_FL, true, true},
                      KeptDirectoryRow{"AppendOnly", FS_APPEND_FL, false, false},
                      KeptDirectoryRow{"AppendOnlyWithoutProc", FS_APPEND_FL, true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- A directory a whole board shares (2775, as the README sets one up, or sticky 1777):
// one member plants links and FIFOs for another member's run, or root's.

// Does as the member, in a child process of the member's user and the board's group.
bool asMember(const std::function<bool()>& body) {
  return runInChild([&] { return becomeUser(kMember, kNobody) && body() ? 0 : 1; }) == 0;
}

enum class Plant {
  kLink,           // the file is the member's link to VICTIM.TXT, beside the board
  kDirectoryLink,  // TAGSPIN.CFG's prefix goes through the member's link to the victim's folder
  kFifo,           // the file is the member's FIFO
  kOwnLink,        // the run's user's own link to VICTIM.TXT
};

struct PlantRow {
  const char* name;
  Plant plant;
  const char* file;  // the program's file that is planted
  bool followed;
};

struct BoardCase {
  PlantRow row;
  mode_t directoryMode;
  bool runAsMember;  // else root's cron runs there
};

void PrintTo(const BoardCase& c, std::ostream* out) { *out << c.row.name; }

class SharedBoard : public ::testing::TestWithParam<BoardCase> {};

// Whatever the kernel's protections say, nothing another member planted takes the run
// elsewhere: the link is not followed (nor the FIFO opened), the run fails with 75 touching
// nothing, and standard error says why. The run's user's own link is followed.
TEST_P(SharedBoard, NothingAMemberPlantedIsFollowed) {
  const BoardCase& c = GetParam();
  const PlantRow& row = c.row;
  if (testing::handledInUserNamespace()) return;
  const uid_t runUser = c.runAsMember ? kNobody : 0;
  if (c.runAsMember && !testing::userCanRunTagspin(kNobody)) {
    GTEST_SKIP() << "the program is out of another user's reach here";
  }
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The victim's private file and folder, beside the board.
  const std::string victimFolder = dir.path() + "/VICTIM";
  ASSERT_EQ(::mkdir(victimFolder.c_str(), 0700), 0);
  const std::string victim = victimFolder + "/VICTIM.TXT";
  writeFile(victim, "victim\r\n");
  ASSERT_EQ(::chown(victimFolder.c_str(), runUser, runUser), 0);
  ASSERT_EQ(::chown(victim.c_str(), runUser, runUser), 0);
  const std::string board = dir.path() + "/BOARD";
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(board.c_str()), 0);
  writeMatrixStart();
  std::filesystem::remove(row.file);
  if (std::string(row.file) == "ERROR.LOG") std::filesystem::remove("TAGSPIN.TXT");
  for (const char* name : {"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}) {
    if (testing::exists(name)) {
      ASSERT_EQ(::chown(name, runUser, runUser), 0) << name;
    }
  }
  ASSERT_EQ(::chown(board.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(board.c_str(), c.directoryMode), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(victimFolder.c_str(), 0711), 0);  // the member may not read the victim's files
  bool planted = false;
  switch (row.plant) {
    case Plant::kLink:
      planted = asMember([&] { return ::symlink(victim.c_str(), row.file) == 0; });
      break;
    case Plant::kDirectoryLink:
      writeFile("TAGSPIN.CFG", drivePath(board + "/SUB") + "\r\n");
      ASSERT_EQ(::chown("TAGSPIN.CFG", runUser, runUser), 0);
      planted = asMember([&] { return ::symlink(victimFolder.c_str(), "SUB") == 0; });
      writeFile(victimFolder + "/TAGSPIN.TXT", kMatrixTrailText);
      writeFile(victimFolder + "/TAGSPIN.SAY", "victim\r\n");
      ASSERT_EQ(::chown((victimFolder + "/TAGSPIN.SAY").c_str(), runUser, runUser), 0);
      break;
    case Plant::kFifo:
      planted = asMember([&] { return ::mkfifo(row.file, 0666) == 0; });
      break;
    case Plant::kOwnLink:
      planted =
          ::symlink(victim.c_str(), row.file) == 0 && ::lchown(row.file, runUser, runUser) == 0;
      break;
  }
  ASSERT_TRUE(planted) << std::strerror(errno);

  const RunResult result = runTagspin(board, {}, {.user = c.runAsMember ? kNobody : -1});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string victimSay =
      row.plant == Plant::kDirectoryLink ? victimFolder + "/TAGSPIN.SAY" : victim;
  if (row.followed) {
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(readFile(victimSay), kNewSay);
    EXPECT_FALSE(testing::exists("ERROR.LOG")) << result.errors;
    return;
  }
  EXPECT_EQ(readFile(victimSay), "victim\r\n");
  const std::string file = row.file;
  // The configuration file is looked for before the trap is armed: the default report.
  const char* report =
      file == "TAGSPIN.CFG" ? "Path/File access error in line" : "Execution Error # 75";
  EXPECT_NE(result.output.find(report), std::string::npos) << result.output;
  const char* why = row.plant == Plant::kFifo
                        ? "not used: a FIFO, a device, a file written in place and TAGSPIN.CFG "
                          "must be the run's user's, root's or the board owner's with one name"
                        : "a symbolic link not of the run's user, root or the board's owner";
  EXPECT_NE(result.errors.find(why), std::string::npos) << result.errors;
  if (file == "TAGSPIN.CFG") {
    EXPECT_EQ(result.status, 255) << result.errors;
    EXPECT_FALSE(testing::exists("ERROR.LOG"));
  } else if (file != "ERROR.LOG") {
    EXPECT_EQ(result.status, 0) << result.errors;
    // A FIFO as the position file is no position file, so line 1 is taken and its rewrite
    // refused, under the trail text file's name, the last one named.
    std::string named = file;
    if (row.plant == Plant::kDirectoryLink) named = drivePath(board + "/SUB") + "TAGSPIN.TXT";
    if (row.plant == Plant::kFifo && file == "TAGSPIN.LIN") named = "TAGSPIN.TXT";
    EXPECT_EQ(contentOf("ERROR.LOG").value_or(""), logRecord(75, named)) << result.errors;
  }
  if (file != "TAGSPIN.SAY") {
    EXPECT_EQ(readFile("TAGSPIN.SAY"), kOldSay);
  }
  // The position moves on only when the say file is what fails, after it.
  if (file != "TAGSPIN.LIN") {
    EXPECT_EQ(readFile("TAGSPIN.LIN"), file == "TAGSPIN.SAY" ? kNewPosition : kOldPosition);
  }
  EXPECT_EQ(hiddenEntriesOf(board), std::set<std::string>{});
}

// Each planted file in a plain group-writable board and in a sticky one, for a member's run
// and for root's.
std::vector<BoardCase> boardCases() {
  const PlantRow rows[] = {
      {"SayLink", Plant::kLink, "TAGSPIN.SAY", false},
      {"PositionLink", Plant::kLink, "TAGSPIN.LIN", false},
      {"TrailTextLink", Plant::kLink, "TAGSPIN.TXT", false},
      {"ErrorLogLink", Plant::kLink, "ERROR.LOG", false},
      {"ConfigurationLink", Plant::kLink, "TAGSPIN.CFG", false},
      {"PrefixThroughALink", Plant::kDirectoryLink, "SUB", false},
      {"ErrorLogFifo", Plant::kFifo, "ERROR.LOG", false},
      {"TrailTextFifo", Plant::kFifo, "TAGSPIN.TXT", false},
      {"SayFifo", Plant::kFifo, "TAGSPIN.SAY", false},
      {"PositionFifo", Plant::kFifo, "TAGSPIN.LIN", false},
      {"OwnLinkIsFollowed", Plant::kOwnLink, "TAGSPIN.SAY", true},
  };
  std::vector<BoardCase> cases;
  for (const PlantRow& row : rows) {
    for (mode_t mode : {mode_t{02775}, mode_t{01777}}) {
      for (bool member : {true, false}) cases.push_back({row, mode, member});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Plants, SharedBoard, ::testing::ValuesIn(boardCases()),
                         [](const ::testing::TestParamInfo<BoardCase>& c) {
                           return std::string(c.param.row.name) +
                                  (c.param.directoryMode == 01777 ? "InASticky" : "InAGroup") +
                                  (c.param.runAsMember ? "BoardForAMember" : "BoardForRoot");
                         });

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
  const std::string bytes = testing::readToEnd(fd);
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
// and the directory once after both renames, so a power cut after the run can undo neither;
// one before that leaves each file whole, old or new.
TEST(PowerLoss, TheDirectoryIsSyncedOnceAfterBothRenames) {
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
  std::vector<std::size_t> renames;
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
    renames.push_back(at);
  }
  std::vector<std::size_t> syncs;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (std::regex_match(lines[at], directorySync)) syncs.push_back(at);
  }
  ASSERT_EQ(syncs.size(), 1u) << calls;
  EXPECT_GT(syncs[0], renames[0]) << calls;
  EXPECT_GT(syncs[0], renames[1]) << calls;
}

}  // namespace
}  // namespace tagspin
