// Trust that follows the whole path: a hostile member of a board's group, or any local user of a
// sticky directory, tries to steer root's run or another member's through TAGSPIN.CFG and the
// prefix it gives, a directory put in another's place, /proc, a rename race, and links and files
// with two names. The real program runs in a board of root's or of its sysop's (2775, the board's
// group) and in a sticky 1777 directory, by root and by another member: it uses nothing of the
// attacker's, ends with 75 (for TAGSPIN.CFG with the default report), touches nothing, and says
// on standard error which entry it refused.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "test_support/child_process.h"
#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/user_namespace.h"

namespace tagspin {
namespace {

using testing::contentOf;
using testing::drivePath;
using testing::exists;
using testing::kMatrixTrailText;
using testing::kNewPosition;
using testing::kNewSay;
using testing::readFile;
using testing::runInChild;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;
using testing::writeMatrixStart;

constexpr int kAttacker = 4242;  // the hostile member of the board's group
constexpr int kVictim = 4343;    // another member of it, and the sysop of a board of his own
constexpr int kBbs = 4444;       // the board's group
const std::vector<unsigned> kIds = {4242, 4343, 4444};

// The status a run's hook ends the child with when this machine cannot make the run's user.
constexpr int kCannotMakeHost = 90;

// The run's user's own file that no one else may write (a crontab, authorized_keys), and one no
// one else may read.
constexpr const char* kPrecious = "precious\r\n";
constexpr const char* kSecret = "secret one\r\nsecret two\r\nsecret three\r\n";
// What the attacker wants written there.
constexpr const char* kCronLine = "* * * * * root id > /tmp/x #\r\n";

std::string refusal(const std::string& what) { return what + ": " + std::strerror(errno); }

// /tmp, for the object's lifetime, a fresh tmpfs that only root may write (mode 0755) in a mount
// namespace of the test's own, so that no directory above a board lets anyone but root put
// another in its place (as for a board under /srv) and the board's sysop is one the run may
// trust. The test's own mounts and working directory come back when the object goes.
class RootOnlyTmp {
 public:
  RootOnlyTmp() {
    if (std::string_view(TAGSPIN_BINARY).starts_with("/tmp/")) {
      refused_ = "the program itself lies under /tmp";
      return;
    }
    host::Fd mounts(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
    host::Fd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!mounts.isOpen() || !here.isOpen() || ::unshare(CLONE_NEWNS) != 0) {
      refused_ = refusal("no mount namespace of the test's own");
      return;
    }
    previous_ = std::move(mounts);
    here_ = std::move(here);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") != 0) {
      refused_ = refusal("no tmpfs of root's on /tmp");
    }
  }
  ~RootOnlyTmp() {
    if (previous_.isOpen() && ::setns(previous_.get(), CLONE_NEWNS) == 0) {
      (void)!::fchdir(here_.get());
    }
  }
  RootOnlyTmp(const RootOnlyTmp&) = delete;
  RootOnlyTmp& operator=(const RootOnlyTmp&) = delete;

  // Empty when /tmp is such a tmpfs; else why it is not.
  const std::string& refused() const { return refused_; }

 private:
  host::Fd previous_;
  host::Fd here_;
  std::string refused_;
};

// A kernel setting of /proc/sys held at a value for the object's lifetime and put back after. It
// is the host's, so another test that changes it waits for the lock on its file meanwhile. One
// this process may not change serves where it holds the value already.
class KernelSetting {
 public:
  KernelSetting(const std::string& path, std::string_view value) {
    fd_.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_.isOpen()) fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.isOpen()) {
      refused_ = refusal(path);
      return;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        refused_ = refusal("no lock on " + path);
        return;
      }
    }
    char was[32];
    const ssize_t n = ::pread(fd_.get(), was, sizeof was, 0);
    if (n <= 0) {
      refused_ = refusal(path + " cannot be read");
      return;
    }
    if (std::string_view(was, static_cast<std::size_t>(n)) == std::string(value) + "\n") return;
    if (::pwrite(fd_.get(), value.data(), value.size(), 0) != static_cast<ssize_t>(value.size())) {
      refused_ = refusal(path + " cannot be set");
      return;
    }
    old_.assign(was, static_cast<std::size_t>(n));
  }
  ~KernelSetting() {
    if (!old_.empty()) (void)!::pwrite(fd_.get(), old_.data(), old_.size(), 0);
  }
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;

  // Empty when the setting holds the value; else why it does not.
  const std::string& refused() const { return refused_; }

 private:
  host::Fd fd_;
  std::string old_;
  std::string refused_;
};

// Makes path a new file of this process's user holding bytes, with exactly that mode.
bool plantFile(const std::string& path, std::string_view bytes, mode_t mode) {
  host::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  return fd.isOpen() && host::writeAll(fd.get(), bytes) == 0 && ::fchmod(fd.get(), mode) == 0;
}

// Rewrites the existing file at path to hold bytes alone, as an editor saving in place would.
bool editFile(const std::string& path, std::string_view bytes) {
  host::Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  return fd.isOpen() && host::writeAll(fd.get(), bytes) == 0;
}

// Gives path (a link itself, never followed) to the user and group.
bool giveTo(const std::string& path, int user, int group) {
  return ::lchown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)) == 0;
}

// Does as the attacker, in a child process of the attacker's user and the board's group.
bool asAttacker(const std::function<bool()>& body) {
  return runInChild([&] {
           if (!testing::becomeUser(kAttacker, kBbs)) return 1;
           ::umask(022);
           return body() ? 0 : 1;
         }) == 0;
}

enum class Kind {
  kRootsBoard,   // root's board, the board's group, 2775
  kSysopsBoard,  // the sysop's (the victim's) board, the board's group, 2775
  kSticky,       // root's sticky directory, 1777, as /tmp is
};

// Where a case happens. top (0755, root's) holds the run's user's HOME (0711, where TARGET and
// SECRET.TXT lie, 0600 each), the attacker's own directory ATK (0755) and the BOARD, the working
// directory, which starts from a three-line trail text file on line 2 and the say file of the
// run before, all the run's user's.
struct Scene {
  Kind kind;
  int runUser;  // 0, kVictim, or the attacker for the attacker's own run
  std::string top = {};
  std::string home = {};
  std::string attack = {};
  std::string board = {};

  std::string target() const { return home + "/TARGET"; }
  std::string secret() const { return home + "/SECRET.TXT"; }
  std::string at(const char* name) const { return board + "/" + name; }
  int boardOwner() const { return kind == Kind::kSysopsBoard ? kVictim : 0; }
  bool sticky() const { return kind == Kind::kSticky; }
};

// Builds the scene under the working directory (a TempDir) and enters the board.
void makeScene(Scene* s) {
  s->top = std::filesystem::current_path().string();
  s->home = s->top + "/HOME";
  s->attack = s->top + "/ATK";
  s->board = s->top + "/BOARD";
  ASSERT_EQ(::chmod(s->top.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(s->home.c_str(), 0711), 0);
  ASSERT_TRUE(giveTo(s->home, s->runUser, s->runUser));
  ASSERT_TRUE(plantFile(s->target(), kPrecious, 0600));
  ASSERT_TRUE(plantFile(s->secret(), kSecret, 0600));
  ASSERT_TRUE(giveTo(s->target(), s->runUser, s->runUser));
  ASSERT_TRUE(giveTo(s->secret(), s->runUser, s->runUser));
  ASSERT_EQ(::mkdir(s->attack.c_str(), 0755), 0);
  ASSERT_TRUE(giveTo(s->attack, kAttacker, kBbs));
  ASSERT_EQ(::mkdir(s->board.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(s->board.c_str()), 0);
  writeMatrixStart();
  for (const char* name : {"TAGSPIN.TXT", "TAGSPIN.LIN", "TAGSPIN.SAY"}) {
    ASSERT_TRUE(giveTo(s->at(name), s->runUser, kBbs)) << name;
  }
  if (s->sticky()) {
    ASSERT_EQ(::chmod(s->board.c_str(), 01777), 0);
  } else {
    ASSERT_TRUE(giveTo(s->board, s->boardOwner(), kBbs));
    ASSERT_EQ(::chmod(s->board.c_str(), 02775), 0);
  }
}

// Runs the program in the board as the scene's user, a member of the board's group.
RunResult runInBoard(const Scene& s) {
  if (s.runUser == 0) return runTagspin(s.board);
  return runTagspin(s.board, {}, {.beforeStart = [user = s.runUser] {
                      return testing::becomeUser(user, kBbs) ? 0 : kCannotMakeHost;
                    }});
}

// What each entry under top holds, by its path there: a file's bytes, names and mode, a link's
// text, a directory's or another kind's mode, and the owner of each. The paths in leftOut are not
// looked at.
std::map<std::string, std::string> entriesUnder(const std::string& top,
                                                const std::set<std::string>& leftOut) {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(top, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    const std::string name = path.substr(top.size() + 1);
    if (leftOut.contains(name)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::string what;
    if (S_ISLNK(st.st_mode)) {
      what = "link to " + std::filesystem::read_symlink(path, error).string();
    } else if (S_ISREG(st.st_mode)) {
      what = "file of " + std::to_string(st.st_nlink) + " names holding \"" +
             contentOf(path).value_or("<unreadable>") + "\"";
    } else {
      what = S_ISDIR(st.st_mode) ? "directory" : "FIFO or device";
    }
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    found[name] = what + ", mode " + mode + ", owner " + std::to_string(st.st_uid) + ":" +
                  std::to_string(st.st_gid);
  }
  return found;
}

enum class Outcome {
  kDefaultReport,  // TAGSPIN.CFG refused: the default report, exit status 255, nothing written
  kTrapped,        // 75 trapped and logged, exit status 0
  kUnlogged,       // the error log itself refused: exit status 1
  kRotated,        // no attack: the run takes line 2 as ever
};

struct AttackRow {
  const char* name;
  // Makes the attack: what the board's owner and the run's user had there, then what the
  // attacker did; false when the machine refused a step (errno tells).
  std::function<bool(const Scene&)> plant;
  Outcome outcome;
  const char* entry;  // the name standard error tells of
  // The attacker gives a second name to a file of the run's user's, which only a kernel with
  // fs.protected_hardlinks=0 allows.
  bool hardLinks = false;
  // The attacker replaces another's entry, which a sticky directory does not let them do.
  bool notSticky = false;
};

// The attacker's own directory, made ready for a prefix to take a run there: a crontab line as
// the trail text file and, as the say file, a link to the run's user's precious file (or the
// attacker's FIFO).
bool fillAttackersDirectory(const Scene& s, const std::string& directory, bool fifo = false) {
  if (!plantFile(directory + "/TAGSPIN.TXT", kCronLine, 0644)) return false;
  const std::string say = directory + "/TAGSPIN.SAY";
  if (fifo) return ::mkfifo(say.c_str(), 0666) == 0 && ::chmod(say.c_str(), 0666) == 0;
  return ::symlink(s.target().c_str(), say.c_str()) == 0;
}

// The configuration file of the board, as its owner makes it: a prefix line and mode.
bool boardConfiguration(const Scene& s, const std::string& prefix, mode_t mode) {
  const std::string cfg = s.at("TAGSPIN.CFG");
  return plantFile(cfg, prefix + "\r\n", mode) && giveTo(cfg, s.boardOwner(), kBbs);
}

bool removed(const Scene& s, const char* name) { return ::unlink(s.at(name).c_str()) == 0; }

// The say file made a link of the run's user's own, to text.
bool ownSayLink(const Scene& s, const std::string& text) {
  return removed(s, "TAGSPIN.SAY") && ::symlink(text.c_str(), s.at("TAGSPIN.SAY").c_str()) == 0 &&
         giveTo(s.at("TAGSPIN.SAY"), s.runUser, kBbs);
}

std::vector<AttackRow> attackRows() {
  return {
      // A configuration file of the attacker's own, whose prefix is the attacker's directory.
      {"PlantedConfiguration",
       [](const Scene& s) {
         return asAttacker([&] {
           return fillAttackersDirectory(s, s.attack) &&
                  plantFile(s.at("TAGSPIN.CFG"), drivePath(s.attack) + "\r\n", 0644);
         });
       },
       Outcome::kDefaultReport, "TAGSPIN.CFG"},
      // The board owner's configuration file replaced by one of the attacker's.
      {"ReplacedConfiguration",
       [](const Scene& s) {
         return boardConfiguration(s, drivePath(s.board), 0644) && asAttacker([&] {
                  return fillAttackersDirectory(s, s.attack) &&
                         plantFile(s.at("NEW.CFG"), drivePath(s.attack) + "\r\n", 0644) &&
                         ::rename(s.at("NEW.CFG").c_str(), s.at("TAGSPIN.CFG").c_str()) == 0;
                });
       },
       Outcome::kDefaultReport, "TAGSPIN.CFG", false, true},
      // The board's own configuration file, which the board's group may write, edited by the
      // attacker to name the attacker's directory.
      {"EditedConfiguration",
       [](const Scene& s) {
         return boardConfiguration(s, drivePath(s.board), 0664) && asAttacker([&] {
                  return fillAttackersDirectory(s, s.attack) &&
                         editFile(s.at("TAGSPIN.CFG"), drivePath(s.attack) + "\r\n");
                });
       },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      // The same, with the attacker's FIFO as the say file in the attacker's directory.
      {"EditedConfigurationToAFifo",
       [](const Scene& s) {
         return boardConfiguration(s, drivePath(s.board), 0664) && asAttacker([&] {
                  return fillAttackersDirectory(s, s.attack, true) &&
                         editFile(s.at("TAGSPIN.CFG"), drivePath(s.attack) + "\r\n");
                });
       },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      // The board owner's configuration file names the board's shared subdirectory SUB (2775);
      // the attacker renames it away and puts a directory of their own in its place. A sticky
      // board lets no member rename the owner's SUB: there the attacker makes SUB first.
      {"DirectoryPutInPlaceOfThePrefix",
       [](const Scene& s) {
         const std::string sub = s.at("SUB");
         if (!boardConfiguration(s, drivePath(sub), 0644)) return false;
         if (!s.sticky()) {
           if (::mkdir(sub.c_str(), 0755) != 0 || !giveTo(sub, s.boardOwner(), kBbs) ||
               ::chmod(sub.c_str(), 02775) != 0 ||
               !plantFile(sub + "/TAGSPIN.TXT", kMatrixTrailText, 0644) ||
               !plantFile(sub + "/TAGSPIN.SAY", "sub say\r\n", 0644) ||
               !giveTo(sub + "/TAGSPIN.SAY", s.runUser, kBbs)) {
             return false;
           }
         }
         return asAttacker([&] {
           return (s.sticky() || ::rename(sub.c_str(), s.at("SUB.OLD").c_str()) == 0) &&
                  ::mkdir(sub.c_str(), 0755) == 0 && fillAttackersDirectory(s, sub);
         });
       },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      // The prefix is the kernel's link to the working directory: the attacker's link to the
      // run's user's secret as the trail text file, and the attacker's file of two names, which
      // anyone may write, as the say file.
      {"ProcSelfCwdPrefix",
       [](const Scene& s) {
         return boardConfiguration(s, "C:\\PROC\\SELF\\CWD\\", 0644) && removed(s, "TAGSPIN.TXT") &&
                removed(s, "TAGSPIN.SAY") && asAttacker([&] {
                  const std::string keep = s.attack + "/SAY.KEEP";
                  return ::symlink(s.secret().c_str(), "TAGSPIN.TXT") == 0 &&
                         plantFile(keep, "the attacker's\r\n", 0666) &&
                         ::link(keep.c_str(), "TAGSPIN.SAY") == 0;
                });
       },
       Outcome::kTrapped, "TAGSPIN.TXT"},
      // The attacker's links as the board's own files, with no configuration file.
      {"SayLink",
       [](const Scene& s) {
         return removed(s, "TAGSPIN.SAY") &&
                asAttacker([&] { return ::symlink(s.target().c_str(), "TAGSPIN.SAY") == 0; });
       },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      {"TrailTextLink",
       [](const Scene& s) {
         return removed(s, "TAGSPIN.TXT") &&
                asAttacker([&] { return ::symlink(s.secret().c_str(), "TAGSPIN.TXT") == 0; });
       },
       Outcome::kTrapped, "TAGSPIN.TXT"},
      // The run's user's own links to the precious file through a link of /proc on the way,
      // which would take the walk wherever the kernel says.
      {"OwnLinkThroughProcSelfCwd",
       [](const Scene& s) { return ownSayLink(s, "/proc/self/cwd/../HOME/TARGET"); },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      {"OwnLinkThroughProcSelfRoot",
       [](const Scene& s) { return ownSayLink(s, "/proc/self/root" + s.target()); },
       Outcome::kTrapped, "TAGSPIN.SAY"},
      // A link of the run's user's own, to the precious file, given a second name in the board
      // by the attacker.
      {"TwoNamedLinkAsSayFile",
       [](const Scene& s) {
         const std::string link = s.home + "/SAY.LNK";
         return ::symlink(s.target().c_str(), link.c_str()) == 0 &&
                giveTo(link, s.runUser, s.runUser) && removed(s, "TAGSPIN.SAY") &&
                asAttacker([&] { return ::link(link.c_str(), "TAGSPIN.SAY") == 0; });
       },
       Outcome::kTrapped, "TAGSPIN.SAY", true},
      // The same with a link to /dev/null as the error log, where the run's failure (no trail
      // text file) would vanish as if it had been logged.
      {"TwoNamedLinkToDevNullAsErrorLog",
       [](const Scene& s) {
         const std::string link = s.home + "/NULL.LNK";
         return ::symlink("/dev/null", link.c_str()) == 0 && giveTo(link, s.runUser, s.runUser) &&
                removed(s, "TAGSPIN.TXT") &&
                asAttacker([&] { return ::link(link.c_str(), "ERROR.LOG") == 0; });
       },
       Outcome::kUnlogged, "ERROR.LOG", true},
      // The run's user's secret given a second name as the trail text file: no line of it may
      // become a tagline.
      {"TwoNamedSecretAsTrailText",
       [](const Scene& s) {
         return removed(s, "TAGSPIN.TXT") &&
                asAttacker([&] { return ::link(s.secret().c_str(), "TAGSPIN.TXT") == 0; });
       },
       Outcome::kTrapped, "TAGSPIN.TXT", true},
      // The edge of who may read: a trail text file of two names that the board's group, but
      // not everyone, may read is refused; one anyone may read is read as ever.
      {"TwoNamedTrailTextOnlyTheGroupMayRead",
       [](const Scene& s) {
         const std::string other = s.home + "/GROUP.TXT";
         return plantFile(other, kMatrixTrailText, 0640) && giveTo(other, s.runUser, kBbs) &&
                removed(s, "TAGSPIN.TXT") && ::link(other.c_str(), "TAGSPIN.TXT") == 0;
       },
       Outcome::kTrapped, "TAGSPIN.TXT"},
      {"TwoNamedTrailTextAnyoneMayRead",
       [](const Scene& s) {
         const std::string other = s.home + "/PUBLIC.TXT";
         return plantFile(other, kMatrixTrailText, 0644) && giveTo(other, s.runUser, kBbs) &&
                removed(s, "TAGSPIN.TXT") && ::link(other.c_str(), "TAGSPIN.TXT") == 0;
       },
       Outcome::kRotated, ""},
  };
}

struct AttackCase {
  AttackRow row;
  Kind kind;
  int runUser;  // 0 or kVictim
};

void PrintTo(const AttackCase& c, std::ostream* out) { *out << c.row.name; }

std::string kindName(Kind kind) {
  switch (kind) {
    case Kind::kRootsBoard:
      return "InRootsBoard";
    case Kind::kSysopsBoard:
      return "InTheSysopsBoard";
    case Kind::kSticky:
      return "InAStickyDirectory";
  }
  return "";
}

// The scene's host: /tmp only root may write (needed where the sysop's trust matters), and
// fs.protected_symlinks=0 in a sticky directory, so that only the program stands between the
// attacker's link and the run. Skips the test, or says what stays as it is, where the machine
// cannot make them.
class SceneHost {
 public:
  explicit SceneHost(Kind kind) {
    if (kind == Kind::kSticky) {
      symlinks_.emplace("/proc/sys/fs/protected_symlinks", "0");
      if (!symlinks_->refused().empty()) {
        std::printf("note: fs.protected_symlinks stays as it is: %s\n",
                    symlinks_->refused().c_str());
      }
    }
  }
  // Whether a sysop's board can be made here (else the test skips with the reason).
  bool sysopsBoardRefused(Kind kind) const {
    return kind == Kind::kSysopsBoard && !tmp_.refused().empty();
  }
  const std::string& refused() const { return tmp_.refused(); }

 private:
  RootOnlyTmp tmp_;
  std::optional<KernelSetting> symlinks_;
};

class PathTrust : public ::testing::TestWithParam<AttackCase> {};

// Nothing the attacker planted, edited or renamed takes the run anywhere: it refuses what is not
// a trusted owner's, with the error the row names and the refused entry on standard error, and
// every file under the scene (the precious file, the secret, the attacker's and the board's
// files) stays as it was; the position file and the error log alone may change.
TEST_P(PathTrust, NothingOfTheAttackersIsUsed) {
  const AttackCase& c = GetParam();
  if (testing::handledInUserNamespace(kIds)) return;
  if (!testing::userCanRunTagspin(kVictim)) {
    GTEST_SKIP() << "the program is out of another user's reach here";
  }
  SceneHost host(c.kind);
  if (host.sysopsBoardRefused(c.kind)) {
    GTEST_SKIP() << "a sysop's board needs directories above it that only root may write: "
                 << host.refused();
  }
  TempDir dir;
  Scene s{.kind = c.kind, .runUser = c.runUser};
  ASSERT_NO_FATAL_FAILURE(makeScene(&s));
  {
    std::optional<KernelSetting> hardLinks;
    if (c.row.hardLinks) {
      hardLinks.emplace("/proc/sys/fs/protected_hardlinks", "0");
      if (!hardLinks->refused().empty()) {
        GTEST_SKIP() << "a second name of another user's file needs fs.protected_hardlinks=0: "
                     << hardLinks->refused();
      }
    }
    ASSERT_TRUE(c.row.plant(s)) << std::strerror(errno);
  }
  std::set<std::string> changing = {"BOARD/.tagspin.turn"};
  switch (c.row.outcome) {
    case Outcome::kDefaultReport:
      break;
    case Outcome::kTrapped:
      changing.insert({"BOARD/TAGSPIN.LIN", "BOARD/ERROR.LOG"});
      break;
    case Outcome::kUnlogged:
      changing.insert("BOARD/TAGSPIN.LIN");
      break;
    case Outcome::kRotated:
      changing.insert({"BOARD/TAGSPIN.LIN", "BOARD/TAGSPIN.SAY"});
      break;
  }
  const auto before = entriesUnder(s.top, changing);

  const RunResult result = runInBoard(s);
  ASSERT_NE(result.status, kCannotMakeHost) << result.errors;

  EXPECT_EQ(readFile(s.target()), kPrecious);
  EXPECT_EQ(readFile(s.secret()), kSecret);
  const std::string say = contentOf(s.at("TAGSPIN.SAY")).value_or("");
  EXPECT_EQ(say.find("secret"), std::string::npos) << say;
  EXPECT_EQ(entriesUnder(s.top, changing), before) << result.errors;
  switch (c.row.outcome) {
    case Outcome::kDefaultReport:
      EXPECT_EQ(result.status, 255) << result.errors;
      EXPECT_NE(result.output.find("Path/File access error"), std::string::npos) << result.output;
      EXPECT_FALSE(exists(s.at("ERROR.LOG")));
      break;
    case Outcome::kTrapped:
      testing::expectTrapped(s.board, result, 75);
      break;
    case Outcome::kUnlogged:
      EXPECT_EQ(result.status, 1) << result.errors;
      break;
    case Outcome::kRotated:
      EXPECT_EQ(result.status, 0) << result.errors;
      EXPECT_EQ(readFile(s.at("TAGSPIN.SAY")), kNewSay);
      EXPECT_EQ(readFile(s.at("TAGSPIN.LIN")), kNewPosition);
      EXPECT_FALSE(exists(s.at("ERROR.LOG"))) << result.errors;
      break;
  }
  if (c.row.outcome != Outcome::kRotated) {
    EXPECT_NE(result.errors.find(c.row.entry), std::string::npos) << result.errors;
  }
}

// Each attack in root's board, in the sysop's and in a sticky directory (where it can be made
// there), for root's run and for another member's (in the sysop's board, the sysop's own).
std::vector<AttackCase> attackCases() {
  std::vector<AttackCase> cases;
  for (const AttackRow& row : attackRows()) {
    for (Kind kind : {Kind::kRootsBoard, Kind::kSysopsBoard, Kind::kSticky}) {
      if (row.notSticky && kind == Kind::kSticky) continue;
      for (int user : {0, kVictim}) cases.push_back({row, kind, user});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Attacks, PathTrust, ::testing::ValuesIn(attackCases()),
                         [](const ::testing::TestParamInfo<AttackCase>& c) {
                           const char* who = c.param.runUser == 0                 ? "ForRoot"
                                             : c.param.kind == Kind::kSysopsBoard ? "ForTheSysop"
                                                                                  : "ForAMember";
                           return std::string(c.param.row.name) + kindName(c.param.kind) + who;
                         });

class AttackersOwnRun : public ::testing::TestWithParam<Kind> {};

// What is the attacker's own is trusted for the attacker's own run: the configuration file of
// theirs takes it to their directory, whose link it follows to their own file.
TEST_P(AttackersOwnRun, FollowsTheirOwnLinkInTheirOwnDirectory) {
  const Kind kind = GetParam();
  if (testing::handledInUserNamespace(kIds)) return;
  if (!testing::userCanRunTagspin(kAttacker)) {
    GTEST_SKIP() << "the program is out of another user's reach here";
  }
  SceneHost host(kind);
  if (host.sysopsBoardRefused(kind)) {
    GTEST_SKIP() << "a sysop's board needs directories above it that only root may write: "
                 << host.refused();
  }
  TempDir dir;
  Scene s{.kind = kind, .runUser = kAttacker};
  ASSERT_NO_FATAL_FAILURE(makeScene(&s));
  ASSERT_TRUE(asAttacker([&] {
    return fillAttackersDirectory(s, s.attack) &&
           plantFile(s.at("TAGSPIN.CFG"), drivePath(s.attack) + "\r\n", 0644);
  })) << std::strerror(errno);

  const RunResult result = runInBoard(s);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(readFile(s.target()), kCronLine);
  EXPECT_FALSE(exists(s.at("ERROR.LOG"))) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Boards, AttackersOwnRun,
                         ::testing::Values(Kind::kRootsBoard, Kind::kSysopsBoard, Kind::kSticky),
                         [](const ::testing::TestParamInfo<Kind>& c) {
                           return kindName(c.param).substr(2);
                         });

// ---- Links of /proc as the run's own streams.

class KernelLinks : public ::testing::TestWithParam<const char*> {};

// A link of /proc as the last name of the run's standard output is followed as ever: root's own
// link as the say file leads to the run's standard output, a pipe here (the test's, which only
// root may open again).
TEST_P(KernelLinks, TheRunsOwnStandardOutputIsFollowed) {
  if (testing::handledInUserNamespace(kIds)) return;
  TempDir dir;
  Scene s{.kind = Kind::kRootsBoard, .runUser = 0};
  ASSERT_NO_FATAL_FAILURE(makeScene(&s));
  ASSERT_TRUE(ownSayLink(s, GetParam())) << std::strerror(errno);

  const RunResult result = runInBoard(s);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find(kNewSay), std::string::npos) << result.output;
  EXPECT_EQ(readFile(s.at("TAGSPIN.LIN")), kNewPosition);
  EXPECT_FALSE(exists(s.at("ERROR.LOG"))) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(Streams, KernelLinks, ::testing::Values("/dev/stdout", "/proc/self/fd/1"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           return std::string(c.param[1] == 'd' ? "DevStdout" : "ProcSelfFd1");
                         });

// ---- The sysop's trust: the owner of the working directory is trusted only where no directory
// above it lets anyone but its owner and root put another directory in the board's place.

class SysopsTrust : public ::testing::TestWithParam<mode_t> {};

// The sysop's board (2775) lies in BBS, root's directory of the board's group: closed (0755), or
// open to the group (2775), where a member could have made a board of their own in its place.
// Root's run follows the sysop's link to the sysop's say file only in the closed one; in the
// open one it refuses it with 75, the sysop's say file untouched.
TEST_P(SysopsTrust, OnlyWhereNoOneElseMayWriteAbove) {
  const mode_t parentMode = GetParam();
  const bool trusted = (parentMode & (S_IWGRP | S_IWOTH)) == 0;
  if (testing::handledInUserNamespace(kIds)) return;
  RootOnlyTmp tmp;
  if (!tmp.refused().empty()) {
    GTEST_SKIP() << "the sysop's board needs directories above it that only root may write: "
                 << tmp.refused();
  }
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string parent = dir.path() + "/BBS";
  const std::string board = parent + "/BOARD";
  ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
  ASSERT_TRUE(giveTo(parent, 0, kBbs));
  ASSERT_EQ(::chmod(parent.c_str(), parentMode), 0);
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(board.c_str()), 0);
  writeMatrixStart();
  ASSERT_EQ(::unlink("TAGSPIN.SAY"), 0);
  ASSERT_EQ(::mkdir("SAYS", 0755), 0);
  writeFile("SAYS/REAL.SAY", "sysop's say\r\n");
  ASSERT_EQ(::symlink("SAYS/REAL.SAY", "TAGSPIN.SAY"), 0);
  for (const char* name : {"TAGSPIN.TXT", "TAGSPIN.LIN", "SAYS", "SAYS/REAL.SAY", "TAGSPIN.SAY"}) {
    ASSERT_TRUE(giveTo(name, kVictim, kBbs)) << name;
  }
  ASSERT_TRUE(giveTo(board, kVictim, kBbs));
  ASSERT_EQ(::chmod(board.c_str(), 02775), 0);

  const RunResult result = runTagspin(board);
  if (trusted) {
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(readFile("SAYS/REAL.SAY"), kNewSay);
    EXPECT_FALSE(exists("ERROR.LOG")) << result.errors;
  } else {
    testing::expectTrapped(board, result, 75);
    EXPECT_EQ(readFile("SAYS/REAL.SAY"), "sysop's say\r\n");
    EXPECT_NE(result.errors.find("TAGSPIN.SAY"), std::string::npos) << result.errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Parents, SysopsTrust, ::testing::Values(mode_t{0755}, mode_t{02775}),
                         [](const ::testing::TestParamInfo<mode_t>& c) {
                           return std::string(c.param == 0755 ? "ClosedParent"
                                                              : "GroupWritableParent");
                         });

// ---- The exchange race: check and use are one look at one link.

class ExchangeRace : public ::testing::TestWithParam<int> {};

// In the sysop's board the attacker swaps the sysop's link (TAGSPIN.SAY, to the sysop's say
// file) with a link of their own (to the run's user's precious file) by RENAME_EXCHANGE, as fast
// as it goes, while the run's user (root, or the sysop) runs the program again and again for
// three seconds: not one run may follow the attacker's link.
TEST_P(ExchangeRace, TheAttackersLinkIsNeverFollowed) {
  const int runUser = GetParam();
  if (testing::handledInUserNamespace(kIds)) return;
  if (!testing::userCanRunTagspin(kVictim)) {
    GTEST_SKIP() << "the program is out of another user's reach here";
  }
  // Where the sysop cannot be trusted, every run refuses both links: the attacker's must still
  // never be followed.
  SceneHost host(Kind::kSysopsBoard);
  if (host.sysopsBoardRefused(Kind::kSysopsBoard)) {
    std::printf("note: the directories above the board stay open to others: %s\n",
                host.refused().c_str());
  }
  TempDir dir;
  Scene s{.kind = Kind::kSysopsBoard, .runUser = runUser};
  ASSERT_NO_FATAL_FAILURE(makeScene(&s));
  writeFile("TAGSPIN.TXT", testing::numberedTrailText(1000));
  ASSERT_EQ(::unlink("TAGSPIN.SAY"), 0);
  ASSERT_EQ(::mkdir("SAYS", 0755), 0);
  writeFile("SAYS/REAL.SAY", "sysop's say\r\n");
  ASSERT_EQ(::symlink("SAYS/REAL.SAY", "TAGSPIN.SAY"), 0);
  for (const char* name : {"TAGSPIN.TXT", "SAYS", "SAYS/REAL.SAY", "TAGSPIN.SAY"}) {
    ASSERT_TRUE(giveTo(name, kVictim, kBbs)) << name;
  }
  ASSERT_TRUE(asAttacker([&] { return ::symlink(s.target().c_str(), "MINE.SAY") == 0; }));

  testing::HoldingChild swapper([] { return testing::becomeUser(kAttacker, kBbs); },
                                [](const std::function<bool()>& letGo) {
                                  const host::Deadline bound = host::Deadline::after(120 * 1000);
                                  for (unsigned n = 0;; ++n) {
                                    (void)::renameat2(AT_FDCWD, "TAGSPIN.SAY", AT_FDCWD, "MINE.SAY",
                                                      RENAME_EXCHANGE);
                                    if (n % 64 == 0 && (letGo() || bound.passed())) return;
                                  }
                                });
  ASSERT_TRUE(swapper.held());

  int runs = 0;
  int won = 0;      // the precious file took the attacker's line
  int sysops = 0;   // the sysop's say file took the line
  int refused = 0;  // the run refused the link it found
  const host::Deadline end = host::Deadline::after(3000);
  while (!end.passed() && runs < 5000) {
    const std::string said = readFile(s.board + "/SAYS/REAL.SAY");
    const RunResult result = runInBoard(s);
    ++runs;
    if (readFile(s.target()) != kPrecious) {
      ++won;
      writeFile(s.target(), kPrecious);
    }
    if (readFile(s.board + "/SAYS/REAL.SAY") != said) ++sysops;
    if (result.errors.find("TAGSPIN.SAY") != std::string::npos) ++refused;
  }
  swapper.letGo();
  std::printf(
      "exchange race: %d runs, the attacker's link followed in %d, the sysop's in %d, "
      "%d refused\n",
      runs, won, sysops, refused);
  EXPECT_GT(runs, 0);
  EXPECT_EQ(won, 0) << "of " << runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(RunUsers, ExchangeRace, ::testing::Values(0, kVictim),
                         [](const ::testing::TestParamInfo<int>& c) {
                           return std::string(c.param == 0 ? "RootsRuns" : "TheSysopsRuns");
                         });

}  // namespace
}  // namespace tagspin
