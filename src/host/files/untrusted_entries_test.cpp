// The host layer's refusals of what it may not trust or write over: files marked hidden or
// system, and, in a directory a whole board shares, the links, files and FIFOs another member
// may have planted; and the spelling a replace keeps where the file system folds case.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/user_namespace.h"

namespace tagspin::host {
namespace {

using tagspin::testing::entriesOf;
using tagspin::testing::readFile;
using tagspin::testing::setDosAttributes;
using tagspin::testing::TempDir;
using tagspin::testing::writeFile;

struct MarkedRow {
  const char* name;
  const char* record;
};

void PrintTo(const MarkedRow& row, std::ostream* out) { *out << row.name; }

class MarkedFile : public ::testing::TestWithParam<MarkedRow> {
 protected:
  TempDir dir_;
  PosixFileSystem fs_;
};

// A file marked hidden or system is never written over, as the PC refused it: neither replaced
// nor appended to; its bytes and its mark stay. A plain mark (archive) is no refusal.
TEST_P(MarkedFile, IsNeverWrittenOver) {
  writeFile("OUT.TXT", "old");
  setDosAttributes("OUT.TXT", GetParam().record);
  std::unique_ptr<OutputFile> out;
  EXPECT_EQ(fs_.openOutput("OUT.TXT", &out), kMarkedFile);
  std::unique_ptr<UpdateFile> update;
  EXPECT_EQ(fs_.openUpdate("OUT.TXT", &update), kMarkedFile);
  EXPECT_EQ(readFile("OUT.TXT"), "old");
  char value[16];
  ssize_t n = ::getxattr("OUT.TXT", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), GetParam().record);
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"OUT.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Marks, MarkedFile,
                         ::testing::Values(MarkedRow{"Hidden", "0x22"}, MarkedRow{"System", "0x4"},
                                           MarkedRow{"HiddenSystemArchive", "0x26"}),
                         [](const auto& row) { return std::string(row.param.name); });

// On a file system that finds a name in any spelling (here a case-folding directory, as FAT,
// exFAT or a file server's share have everywhere), a replace under the spelling the directory
// lists leaves that one entry, and every spelling reaches the new file at once.
TEST(CaseFoldingDirectory, AReplaceLeavesOneEntryThatEverySpellingReaches) {
  TempDir dir;
  ASSERT_EQ(::mkdir("FOLD", 0755), 0);
  {
    int fd = ::open("FOLD", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                        (flags |= FS_CASEFOLD_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    const int why = errno;
    ::close(fd);
    if (!folded) {
      GTEST_SKIP() << "no case-folding directory can be made here (the file system lacks the "
                      "casefold feature): "
                   << std::strerror(why);
    }
  }
  writeFile("FOLD/tagspin.lin", "old\r\n");
  EXPECT_EQ(readFile("FOLD/TAGSPIN.LIN"), "old\r\n");
  PosixFileSystem fs;
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs.openOutput("FOLD/tagspin.lin", &out), 0);
  ASSERT_EQ(out->write("new\r\n", 5), 0);
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(entriesOf("FOLD"), std::set<std::string>{"tagspin.lin"});
  EXPECT_EQ(readFile("FOLD/tagspin.lin"), "new\r\n");
  EXPECT_EQ(readFile("FOLD/TAGSPIN.LIN"), "new\r\n");
}

// ---- A directory a whole board shares: entries other users may have planted.

constexpr uid_t kRunUser = 65534;   // the run's user where the run is not root's (nobody)
constexpr uid_t kOtherUser = 4242;  // a member of the board, with no account of its own here
constexpr gid_t kBoardGroup = 65534;

// Runs body in a child process as user (with the board's group and no other); root stays
// root. The child's answer, 0 to 99; 100 when the host refuses the change of user.
int inChildAs(uid_t user, const std::function<int()>& body) {
  return tagspin::testing::runInChild([&] {
    if (user != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kBoardGroup) != 0 || ::setuid(user) != 0)) {
      return 100;
    }
    return body();
  });
}

struct HostLinkRow {
  const char* name;
  mode_t directoryMode;
  uid_t directoryOwner;
  uid_t linkOwner;
  uid_t runUser;
  bool throughDirectory;  // the link stands for a directory on the way, not for the file
  bool followed;
};

void PrintTo(const HostLinkRow& row, std::ostream* out) { *out << row.name; }

class SharedLinkOnTheHost : public ::testing::TestWithParam<HostLinkRow> {
 protected:
  TempDir dir_;
  PosixFileSystem fs_;
};

// In any directory, a link is followed only when it is the run's user's or root's (the
// working directory here lies in a directory everyone may write, so its owner lends no trust);
// otherwise no call follows it (the attribute query and the listing included) and its target
// is untouched.
TEST_P(SharedLinkOnTheHost, IsFollowedOnlyWhenItsOwnerIsTrusted) {
  const HostLinkRow& row = GetParam();
  if (tagspin::testing::handledInUserNamespace()) return;
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("REAL", 0777), 0);
  ASSERT_EQ(::chmod("REAL", 0777), 0);
  writeFile("REAL/TARGET.TXT", "target");
  ASSERT_EQ(::chmod("REAL/TARGET.TXT", 0666), 0);
  ASSERT_EQ(::mkdir("SHARED", 0755), 0);
  const char* link = row.throughDirectory ? "SHARED/LINK" : "SHARED/LINK.TXT";
  ASSERT_EQ(::symlink(row.throughDirectory ? "../REAL" : "../REAL/TARGET.TXT", link), 0);
  ASSERT_EQ(::lchown(link, row.linkOwner, kBoardGroup), 0);
  ASSERT_EQ(::chown("SHARED", row.directoryOwner, kBoardGroup), 0);
  ASSERT_EQ(::chmod("SHARED", row.directoryMode), 0);
  const std::string path = row.throughDirectory ? "SHARED/LINK/TARGET.TXT" : "SHARED/LINK.TXT";

  const int answer = inChildAs(row.runUser, [&] {
    const Errno refused = row.followed ? 0 : kUntrustedLink;
    Attributes a;
    if (fs_.look(path, Marks::kRead, &a) != refused) return 1;
    std::unique_ptr<InputFile> in;
    if (fs_.openInput(path, &in) != refused) return 2;
    std::unique_ptr<UpdateFile> update;
    if (fs_.openUpdate(path, &update) != refused) return 3;
    update.reset();
    std::unique_ptr<OutputFile> out;
    if (fs_.openOutput(path, &out) != refused) return 4;
    if (out && (out->write("new", 3) != 0 || out->close() != 0)) return 5;
    std::vector<std::string> names;
    if (row.throughDirectory && fs_.listDirectory("SHARED/LINK", &names) != refused) return 6;
    return 0;
  });
  ASSERT_NE(answer, 100) << "cannot become user " << row.runUser;
  EXPECT_EQ(answer, 0) << "failed at call " << answer;
  EXPECT_EQ(readFile("REAL/TARGET.TXT"), row.followed ? "new" : "target");
  ASSERT_EQ(::chmod("SHARED", 0755), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedLinkOnTheHost,
    ::testing::Values(
        HostLinkRow{"GroupWritableOthersLinkIsRefused", 02775, 0, kOtherUser, 0, false, false},
        HostLinkRow{"StickyOthersLinkIsRefused", 01777, 0, kOtherUser, 0, false, false},
        HostLinkRow{"WorldWritableOthersLinkIsRefused", 0777, 0, kOtherUser, 0, false, false},
        HostLinkRow{"OthersDirectoryLinkIsRefused", 02775, 0, kOtherUser, 0, true, false},
        HostLinkRow{"OthersLinkIsRefusedToAMember", 02775, 0, kOtherUser, kRunUser, false, false},
        HostLinkRow{"RunUsersOwnLinkIsFollowed", 02775, 0, kRunUser, kRunUser, false, true},
        HostLinkRow{"RootsLinkIsFollowed", 02775, kOtherUser, 0, kRunUser, false, true},
        // A directory on the way lends its owner no trust, whoever may write it.
        HostLinkRow{"DirectoryOwnersLinkIsRefused", 02775, kOtherUser, kOtherUser, 0, true, false},
        HostLinkRow{"OwnerOnlyDirectoryRefusesOthersLink", 0755, 0, kOtherUser, 0, false, false},
        HostLinkRow{"OwnerOnlyDirectoryRefusesOthersLinkToAMember", 0755, kRunUser, kOtherUser,
                    kRunUser, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

struct HostFileRow {
  const char* name;
  uid_t fileOwner;
  bool secondName;  // the file has a hard link elsewhere
  bool fifo;
  uid_t runUser;
  Errno written;  // what writing it in place (an append) answers
  mode_t directoryMode = 02775;
};

void PrintTo(const HostFileRow& row, std::ostream* out) { *out << row.name; }

class SharedFileOnTheHost : public ::testing::TestWithParam<HostFileRow> {
 protected:
  TempDir dir_;
  PosixFileSystem fs_;
};

// In any directory (a board's, 2775, or one only its owner may write), a file written in place
// must be the run user's or root's (the working directory's owner lends no trust here, below a
// directory everyone may write) and have no other name, and a FIFO must be one of theirs:
// whatever the kernel's protections say, nothing else is opened or written.
TEST_P(SharedFileOnTheHost, IsWrittenInPlaceOnlyWhenTrusted) {
  const HostFileRow& row = GetParam();
  if (tagspin::testing::handledInUserNamespace()) return;
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("BOARD", 02775), 0);
  ASSERT_EQ(::chown("BOARD", 0, kBoardGroup), 0);
  const char* name = "BOARD/ERROR.LOG";
  if (row.fifo) {
    ASSERT_EQ(::mkfifo(name, 0666), 0);
  } else {
    writeFile(name, "old\r\n");
  }
  ASSERT_EQ(::chmod(name, 0666), 0);
  ASSERT_EQ(::lchown(name, row.fileOwner, kBoardGroup), 0);
  if (row.secondName) {
    ASSERT_EQ(::link(name, "ELSEWHERE.TXT"), 0);
  }
  ASSERT_EQ(::chmod("BOARD", row.directoryMode), 0);

  const int answer = inChildAs(row.runUser, [&] {
    std::unique_ptr<UpdateFile> update;
    if (fs_.openUpdate(name, &update) != row.written) return 1;
    if (row.fifo) {
      std::unique_ptr<InputFile> in;
      if (row.written != 0 && fs_.openInput(name, &in) != row.written) return 2;
      std::unique_ptr<OutputFile> out;
      if (row.written != 0 && fs_.openOutput(name, &out) != row.written) return 3;
      return 0;
    }
    std::uint64_t at = 0;
    if (update && update->append("new\r\n", 5, &at) != 0) return 4;
    return 0;
  });
  ASSERT_NE(answer, 100) << "cannot become user " << row.runUser;
  EXPECT_EQ(answer, 0) << "failed at call " << answer;
  if (!row.fifo) {
    EXPECT_EQ(readFile(name), row.written == 0 ? "old\r\nnew\r\n" : "old\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SharedFileOnTheHost,
    ::testing::Values(
        HostFileRow{"OthersFileIsRefused", kOtherUser, false, false, 0, kUntrustedFile},
        HostFileRow{"OthersFileIsRefusedToAMember", kOtherUser, false, false, kRunUser,
                    kUntrustedFile},
        HostFileRow{"OwnFileIsWritten", kRunUser, false, false, kRunUser, 0},
        HostFileRow{"DirectoryOwnersFileIsWritten", 0, false, false, kRunUser, 0},
        HostFileRow{"OwnFileWithASecondNameIsRefused", kRunUser, true, false, kRunUser,
                    kUntrustedFile},
        HostFileRow{"OthersFifoIsNeverOpened", kOtherUser, false, true, kRunUser, kUntrustedFile},
        HostFileRow{"OwnFifoIsOpened", kRunUser, false, true, kRunUser, 0},
        HostFileRow{"OthersFileWhereOnlyTheOwnerWritesIsRefused", kOtherUser, false, false, 0,
                    kUntrustedFile, 0755},
        HostFileRow{"OthersFifoWhereOnlyTheOwnerWritesIsRefused", kOtherUser, false, true, 0,
                    kUntrustedFile, 0755}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Names of a file that lie elsewhere.

struct SecondNameRow {
  const char* name;
  mode_t fileMode;
  bool secondName;
  Errno read;  // what opening it for reading answers
};

void PrintTo(const SecondNameRow& row, std::ostream* out) { *out << row.name; }

class SecondName : public ::testing::TestWithParam<SecondNameRow> {
 protected:
  TempDir dir_;
  PosixFileSystem fs_;
};

// A file read that has another name is read only when anyone may read it: a second name made
// of a secret must not make it a tagline. The run's own file is no exception.
TEST_P(SecondName, MakesASecretUnreadable) {
  const SecondNameRow& row = GetParam();
  writeFile("SECRET.TXT", "secret\r\n");
  ASSERT_EQ(::chmod("SECRET.TXT", row.fileMode), 0);
  const int named =
      row.secondName ? ::link("SECRET.TXT", "TAGSPIN.TXT") : ::rename("SECRET.TXT", "TAGSPIN.TXT");
  ASSERT_EQ(named, 0) << std::strerror(errno);
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs_.openInput("TAGSPIN.TXT", &in), row.read);
  EXPECT_EQ(in != nullptr, row.read == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SecondName,
    ::testing::Values(SecondNameRow{"SecretWithASecondNameIsRefused", 0600, true, kUntrustedFile},
                      SecondNameRow{"GroupReadableWithASecondNameIsRefused", 0640, true,
                                    kUntrustedFile},
                      SecondNameRow{"ReadableByAllWithASecondNameIsRead", 0604, true, 0},
                      SecondNameRow{"SecretWithOneNameIsRead", 0600, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A symbolic link with a second name (made where the kernel lets anyone link any file) counts
// as its owner's nowhere others may write: root's link to a system file, linked into a board by
// a member, is not followed there. Where only the directory's owner writes, it is as any link.
TEST(SecondNameOfALink, IsNotFollowedWhereOthersMayWrite) {
  TempDir dir;
  PosixFileSystem fs;
  writeFile("SYSTEM.TXT", "system\r\n");
  ASSERT_EQ(::symlink("../SYSTEM.TXT", "ROOTS.LNK"), 0);
  for (const mode_t mode : {mode_t{02775}, mode_t{01777}, mode_t{0755}}) {
    ASSERT_EQ(::mkdir("BOARD", 0755), 0);
    ASSERT_EQ(::linkat(AT_FDCWD, "ROOTS.LNK", AT_FDCWD, "BOARD/TAGSPIN.SAY", 0), 0);
    ASSERT_EQ(::chmod("BOARD", mode), 0);
    std::unique_ptr<OutputFile> out;
    EXPECT_EQ(fs.openOutput("BOARD/TAGSPIN.SAY", &out), mode == 0755 ? 0 : kUntrustedLink)
        << std::oct << mode;
    out.reset();
    ASSERT_EQ(::unlink("BOARD/TAGSPIN.SAY"), 0);
    ASSERT_EQ(::rmdir("BOARD"), 0);
  }
  EXPECT_EQ(readFile("SYSTEM.TXT"), "system\r\n");
}

}  // namespace
}  // namespace tagspin::host
