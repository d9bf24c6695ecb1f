// One set of promises, checked against every host that stands for the real one. (The fault
// wrapper passes each call on to the host it wraps; its own tests arm a fault at each call.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "host/system/deadline.h"
#include "test_support/bare_mount.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/fault_file_system.h"
#include "test_support/file_times.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"
#include "test_support/read_all.h"
#include "test_support/user_namespace.h"

namespace tagspin::host {
namespace {

using tagspin::testing::ageEntry;
using tagspin::testing::contentOf;
using tagspin::testing::exists;
using tagspin::testing::HoldingChild;
using tagspin::testing::inFileSystemWithoutAttributes;
using tagspin::testing::LockHolder;
using tagspin::testing::LockKind;
using tagspin::testing::readFile;
using tagspin::testing::runInChild;
using tagspin::testing::setDosAttributes;
using tagspin::testing::setEntryTimes;
using tagspin::testing::TempDir;
using tagspin::testing::waitForExit;
using tagspin::testing::writeFile;

// The real host, and the fault wrapper around it with no fault armed, which every test of a
// failure stands on: both must keep every promise.
enum class Implementation { kPosix, kFault };

const char* nameOf(Implementation i) { return i == Implementation::kPosix ? "Posix" : "Fault"; }

void PrintTo(Implementation i, std::ostream* os) { *os << nameOf(i); }

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FileSystemContract : public ::testing::TestWithParam<Implementation> {
 protected:
  FileSystem& fs() {
    if (GetParam() == Implementation::kFault) return fault_;
    return posix_;
  }
  // The names in the working directory, as the host lists them.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    EXPECT_EQ(fs().listDirectory("", &names), 0);
    return names;
  }
  Attributes attributesOf(const std::string& path) {
    Attributes a;
    EXPECT_EQ(fs().look(path, Marks::kRead, &a), 0) << path;
    return a;
  }
  std::string readAll(const std::string& path) {
    std::unique_ptr<InputFile> in;
    EXPECT_EQ(fs().openInput(path, &in), 0) << path;
    if (!in) return "";
    return tagspin::testing::readAll(*in);
  }
  void replace(const std::string& path, const std::string& bytes) {
    std::unique_ptr<OutputFile> out;
    ASSERT_EQ(fs().openOutput(path, &out), 0) << path;
    ASSERT_EQ(out->write(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(out->close(), 0);
  }

  TempDir dir_;
  PosixFileSystem posix_;
  tagspin::testing::FaultFileSystem fault_{posix_};
};

TEST_P(FileSystemContract, WorkingDirectoryDepthCountsFromTheRoot) {
  int depth = -1;
  ASSERT_EQ(fs().workingDirectoryDepth(&depth), 0);
  EXPECT_EQ(depth, 2);  // /tmp/tsXXXXXX
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  ASSERT_EQ(::chdir("SUB"), 0);
  EXPECT_EQ(fs().workingDirectoryDepth(&depth), 0);
  EXPECT_EQ(depth, 3);
}

TEST_P(FileSystemContract, AttributesOfPlainFilesDirectoriesDevicesAndMissingNames) {
  writeFile("PLAIN.TXT", "x");
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  ASSERT_EQ(::symlink("PLAIN.TXT", "LINK.TXT"), 0);

  Attributes plain = attributesOf("PLAIN.TXT");
  EXPECT_EQ(plain.kind, Kind::kFile);
  EXPECT_FALSE(plain.readOnly || plain.hidden || plain.system);
  EXPECT_EQ(attributesOf("DIR").kind, Kind::kDirectory);
  EXPECT_EQ(attributesOf("PIPE").kind, Kind::kSpecial);
  EXPECT_EQ(attributesOf("/dev/null").kind, Kind::kSpecial);
  EXPECT_EQ(attributesOf("LINK.TXT").kind, Kind::kFile);
  EXPECT_EQ(attributesOf("MISSING.TXT").kind, Kind::kMissing);
  Attributes under;
  EXPECT_EQ(fs().look("PLAIN.TXT/X", Marks::kRead, &under), ENOTDIR);
}

TEST_P(FileSystemContract, ReadOnlyIsTheOwnerWriteBitEvenForRoot) {
  writeFile("RO.TXT", "x");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  EXPECT_TRUE(attributesOf("RO.TXT").readOnly);
  ASSERT_EQ(::chmod("RO.TXT", 0244), 0);
  EXPECT_FALSE(attributesOf("RO.TXT").readOnly);
  ASSERT_EQ(::chmod("RO.TXT", 0577), 0);  // others may write, the owner may not
  EXPECT_TRUE(attributesOf("RO.TXT").readOnly);
}

struct DosMarkCase {
  const char* what;
  std::string value;
  bool hidden;
  bool system;
};

void PrintTo(const DosMarkCase& c, std::ostream* os) { *os << c.what; }

class DosMarks : public ::testing::TestWithParam<std::tuple<Implementation, DosMarkCase>> {};

TEST_P(DosMarks, HiddenAndSystemComeFromTheAttributeRecord) {
  TempDir dir;
  PosixFileSystem posix;
  tagspin::testing::FaultFileSystem fault(posix);
  FileSystem& fs = std::get<0>(GetParam()) == Implementation::kFault
                       ? static_cast<FileSystem&>(fault)
                       : static_cast<FileSystem&>(posix);
  const DosMarkCase& c = std::get<1>(GetParam());
  writeFile("MARKED.TXT", "x");
  ASSERT_EQ(::mkdir("MARKED", 0755), 0);
  for (const char* path : {"MARKED.TXT", "MARKED"}) {
    setDosAttributes(path, c.value);
    Attributes a;
    ASSERT_EQ(fs.look(path, Marks::kRead, &a), 0);
    EXPECT_EQ(a.hidden, c.hidden) << c.what << " on " << path;
    EXPECT_EQ(a.system, c.system) << c.what << " on " << path;
    // A look that leaves the marks tells what and where the entry is all the same.
    Attributes left;
    ASSERT_EQ(fs.look(path, Marks::kLeft, &left), 0);
    EXPECT_FALSE(left.hidden || left.system) << c.what << " on " << path;
    EXPECT_EQ(left.kind, a.kind);
    EXPECT_EQ(left.inode, a.inode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DosMarks,
    ::testing::Combine(
        ::testing::Values(Implementation::kPosix, Implementation::kFault),
        ::testing::Values(DosMarkCase{"hidden", "0x2", true, false},
                          DosMarkCase{"system", "0x4", false, true},
                          DosMarkCase{"both", "0x6", true, true},
                          DosMarkCase{"archive and hidden", "0x22", true, false},
                          DosMarkCase{"read-only and archive only", "0x21", false, false},
                          DosMarkCase{"upper-case hex", "0X26", true, true},
                          DosMarkCase{"hex letter digit", "0x2e", true, true},
                          DosMarkCase{"text in front of a binary record",
                                      std::string("0x12\0\x04\x00\x04\x00\x00\x00\x11", 12), true,
                                      false},
                          DosMarkCase{"no 0x in front", "6", false, false},
                          DosMarkCase{"no digits", "0x", false, false},
                          DosMarkCase{"not hex", "0xzz", false, false})),
    [](const auto& test) {
      return ::testing::PrintToString(std::get<0>(test.param)) + "_" +
             testing::caseName(std::get<1>(test.param).what);
    });

TEST_P(FileSystemContract, ListsDirectoryNamesInByteOrderWithoutDotEntries) {
  for (const char* name : {"b", "A", "a", "B.TXT", "_x"}) writeFile(name, "");
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"A", "B.TXT", "SUB", "_x", "a", "b"}));
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(fs().listDirectory("SUB", &names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fs().listDirectory("MISSING", &names), ENOENT);
  EXPECT_EQ(fs().listDirectory("b", &names), ENOTDIR);
}

TEST_P(FileSystemContract, InputReadsTheWholeFileAndRefusesWhatIsNoFile) {
  writeFile("IN.TXT", "line one\r\nline two\r\n");
  EXPECT_EQ(readAll("IN.TXT"), "line one\r\nline two\r\n");
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs().openInput("MISSING.TXT", &in), ENOENT);
  EXPECT_EQ(fs().openInput("MISSING/IN.TXT", &in), ENOENT);
  EXPECT_EQ(fs().openInput("IN.TXT/X", &in), ENOTDIR);
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  EXPECT_EQ(fs().openInput("DIR", &in), EISDIR);
  EXPECT_EQ(in, nullptr);
}

TEST_P(FileSystemContract, InputOfAReadOnlyFileWorks) {
  writeFile("RO.TXT", "kept");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  EXPECT_EQ(readAll("RO.TXT"), "kept");
}

TEST_P(FileSystemContract, OutputKeepsTheOldContentUntilClose) {
  writeFile("OUT.TXT", "old content\r\n");
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("OUT.TXT", &out), 0);
  ASSERT_EQ(out->write("new", 3), 0);
  EXPECT_EQ(readFile("OUT.TXT"), "old content\r\n");
  ASSERT_EQ(out->write("er", 2), 0);
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(readFile("OUT.TXT"), "newer");
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.TXT"});
}

TEST_P(FileSystemContract, OutputCreatesAMissingFileAndLeavesNothingElse) {
  replace("NEW.TXT", "made\r\n");
  EXPECT_EQ(readFile("NEW.TXT"), "made\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"NEW.TXT"});
}

TEST_P(FileSystemContract, OutputClosedWithoutAWriteLeavesAnEmptyFile) {
  writeFile("OUT.TXT", "old");
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("OUT.TXT", &out), 0);
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(readFile("OUT.TXT"), "");
}

TEST_P(FileSystemContract, OutputAbandonedWithoutCloseKeepsTheOldFile) {
  writeFile("OUT.TXT", "old");
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("OUT.TXT", &out), 0);
  ASSERT_EQ(out->write("new", 3), 0);
  out.reset();
  EXPECT_EQ(readFile("OUT.TXT"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.TXT"});
}

// A replacement never takes a set-id or sticky bit, nor write for others, from the file it
// replaces, whoever owns that; the group's write stays. A file written in place loses its
// set-id and sticky bits and keeps the rest.
TEST_P(FileSystemContract, OutputTakesNoSetIdStickyOrOthersWriteBit) {
  struct Row {
    mode_t old;
    mode_t replaced;
  };
  for (const Row& row : {Row{06755, 0755}, Row{0666, 0664}, Row{07777, 0775}, Row{01644, 0644},
                         Row{04700, 0700}, Row{02775, 0775}, Row{0662, 0660}, Row{0664, 0664}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << row.old);
    writeFile("OUT.TXT", "old");
    ASSERT_EQ(::chmod("OUT.TXT", row.old), 0);
    replace("OUT.TXT", "new");
    EXPECT_EQ(readFile("OUT.TXT"), "new");
    EXPECT_EQ(modeOf("OUT.TXT"), row.replaced);
  }
  if (!tagspin::testing::handledInUserNamespace()) {
    // An old file of another owner's, which root's replacement gives that owner.
    writeFile("OUT.TXT", "old");
    ASSERT_EQ(::chown("OUT.TXT", 4242, 65534), 0);
    ASSERT_EQ(::chmod("OUT.TXT", 06777), 0);
    replace("OUT.TXT", "new");
    EXPECT_EQ(modeOf("OUT.TXT"), 0775u);
  }
  writeFile("LOG.TXT", "x");
  ASSERT_EQ(::chmod("LOG.TXT", 06766), 0);
  std::unique_ptr<UpdateFile> log;
  ASSERT_EQ(fs().openUpdate("LOG.TXT", &log), 0);
  std::uint64_t at = 0;
  ASSERT_EQ(log->append("y", 1, &at), 0);
  ASSERT_EQ(log->close(), 0);
  EXPECT_EQ(readFile("LOG.TXT"), "xy");
  EXPECT_EQ(modeOf("LOG.TXT"), 0766u);
}

TEST_P(FileSystemContract, OutputKeepsModeBitsOwnerAndDosRecord) {
  if (tagspin::testing::handledInUserNamespace()) return;  // a file of another owner's
  writeFile("OUT.TXT", "old");
  ASSERT_EQ(::chmod("OUT.TXT", 0751), 0);
  ASSERT_EQ(::chown("OUT.TXT", 4242, 65534), 0);
  setDosAttributes("OUT.TXT", "0x21");  // archive and read-only, as a server keeps them
  replace("OUT.TXT", "new");
  EXPECT_EQ(readFile("OUT.TXT"), "new");
  EXPECT_EQ(modeOf("OUT.TXT"), 0751u);
  struct stat st {};
  ASSERT_EQ(::stat("OUT.TXT", &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 65534u);
  char value[16];
  ssize_t n = ::getxattr("OUT.TXT", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x21");
}

TEST_P(FileSystemContract, OutputThroughALinkReplacesTheTargetAndKeepsTheLink) {
  ASSERT_EQ(::mkdir("REAL", 0755), 0);
  writeFile("REAL/TARGET.TXT", "old");
  ASSERT_EQ(::symlink("REAL/TARGET.TXT", "LINK.TXT"), 0);
  replace("LINK.TXT", "new");
  struct stat link {};
  ASSERT_EQ(::lstat("LINK.TXT", &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(readFile("REAL/TARGET.TXT"), "new");
  EXPECT_EQ(entries(), (std::vector<std::string>{"LINK.TXT", "REAL"}));
  std::vector<std::string> real;
  ASSERT_EQ(fs().listDirectory("REAL", &real), 0);
  EXPECT_EQ(real, std::vector<std::string>{"TARGET.TXT"});
}

TEST_P(FileSystemContract, OutputIntoASubdirectoryLeavesNoTemporaryFile) {
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  writeFile("SUB/OUT.TXT", "old");
  replace("SUB/OUT.TXT", "new");
  std::vector<std::string> names;
  ASSERT_EQ(fs().listDirectory("SUB", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"OUT.TXT"});
  EXPECT_EQ(entries(), std::vector<std::string>{"SUB"});
}

TEST_P(FileSystemContract, OutputRefusesReadOnlyFilesAndDirectories) {
  writeFile("RO.TXT", "kept");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  std::unique_ptr<OutputFile> out;
  EXPECT_EQ(fs().openOutput("RO.TXT", &out), EACCES);
  EXPECT_EQ(fs().openOutput("DIR", &out), EISDIR);
  EXPECT_EQ(fs().openOutput("MISSING/X.TXT", &out), ENOENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(readFile("RO.TXT"), "kept");
}

TEST_P(FileSystemContract, OutputToADeviceWritesInPlace) {
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("/dev/null", &out), 0);
  EXPECT_EQ(out->write("x", 1), 0);
  EXPECT_EQ(out->close(), 0);
  EXPECT_EQ(attributesOf("/dev/null").kind, Kind::kSpecial);
}

TEST_P(FileSystemContract, OutputOnAFullDiskFailsAndKeepsTheOldFileWhole) {
  writeFile("OUT.TXT", "old content that must survive\r\n");
  int status = runInChild(
      [this] {
        std::unique_ptr<OutputFile> out;
        if (fs().openOutput("OUT.TXT", &out) != 0) return 1;
        std::string big(1000, 'n');
        Errno e = out->write(big.data(), big.size());
        if (e != EFBIG && e != ENOSPC) return 2;
        if (out->close() == 0) return 3;  // the failed file is abandoned, never put in place
        return 0;
      },
      {.fileSizeLimit = 100});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile("OUT.TXT"), "old content that must survive\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.TXT"});
}

TEST_P(FileSystemContract, UpdateCreatesAMissingFileEmptyAtOnce) {
  std::unique_ptr<UpdateFile> file;
  ASSERT_EQ(fs().openUpdate("NEW.TXT", &file), 0);
  EXPECT_TRUE(exists("NEW.TXT"));
  std::uint64_t size = 99;
  ASSERT_EQ(file->size(&size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(file->close(), 0);
  EXPECT_EQ(readFile("NEW.TXT"), "");
}

TEST_P(FileSystemContract, UpdateReadsAndWritesInPlaceAndNeverShortens) {
  writeFile("UP.TXT", "0123456789");
  std::unique_ptr<UpdateFile> file;
  ASSERT_EQ(fs().openUpdate("UP.TXT", &file), 0);
  std::uint64_t size = 0;
  ASSERT_EQ(file->size(&size), 0);
  EXPECT_EQ(size, 10u);
  char buffer[16];
  std::size_t got = 0;
  ASSERT_EQ(file->readAt(7, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "789");
  ASSERT_EQ(file->writeAt(3, "ab", 2), 0);
  ASSERT_EQ(file->writeAt(10, "XY", 2), 0);
  ASSERT_EQ(file->close(), 0);
  EXPECT_EQ(readFile("UP.TXT"), "012ab56789XY");
}

TEST_P(FileSystemContract, UpdateRefusesReadOnlyFilesAndDirectories) {
  writeFile("RO.TXT", "kept");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  std::unique_ptr<UpdateFile> file;
  EXPECT_EQ(fs().openUpdate("RO.TXT", &file), EACCES);
  EXPECT_EQ(fs().openUpdate("DIR", &file), EISDIR);
  EXPECT_EQ(fs().openUpdate("MISSING/X.TXT", &file), ENOENT);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(readFile("RO.TXT"), "kept");
}

TEST_P(FileSystemContract, AppendGoesToTheEndAsItIsWhenWritten) {
  writeFile("LOG.TXT", "0123456789");
  std::unique_ptr<UpdateFile> first, second;
  ASSERT_EQ(fs().openUpdate("LOG.TXT", &first), 0);
  ASSERT_EQ(fs().openUpdate("LOG.TXT", &second), 0);
  std::uint64_t at = 99;
  ASSERT_EQ(first->append("abc", 3, &at), 0);
  EXPECT_EQ(at, 10u);
  ASSERT_EQ(second->append("xyz", 3, &at), 0);
  EXPECT_EQ(at, 13u);
  ASSERT_EQ(first->append("!", 1, &at), 0);
  EXPECT_EQ(at, 16u);
  ASSERT_EQ(first->close(), 0);
  ASSERT_EQ(second->close(), 0);
  EXPECT_EQ(readFile("LOG.TXT"), "0123456789abcxyz!");
}

// A full disk in the middle of a write leaves the file as it was: what the write added goes,
// and what it wrote over comes back.
TEST_P(FileSystemContract, AFailedWriteLeavesTheFileAsItWas) {
  const std::string record = "*** Kelvor *** Execution error # 61\r\n";
  writeFile("MARK.TXT",
            "abc\x1A"
            "defghij");
  writeFile("END.TXT", "0123456789");
  int status = runInChild(
      [&] {
        std::unique_ptr<UpdateFile> mark, end;
        if (fs().openUpdate("MARK.TXT", &mark) != 0 || fs().openUpdate("END.TXT", &end) != 0)
          return 1;
        Errno e = mark->writeAt(3, record.data(), record.size());
        if (e != EFBIG && e != ENOSPC) return 2;
        std::uint64_t at = 0;
        e = end->append(record.data(), record.size(), &at);
        if (e != EFBIG && e != ENOSPC) return 3;
        return mark->close() == 0 && end->close() == 0 ? 0 : 4;
      },
      {.fileSizeLimit = 11});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile("MARK.TXT"),
            "abc\x1A"
            "defghij");
  EXPECT_EQ(readFile("END.TXT"), "0123456789");
}

TEST_P(FileSystemContract, TheWorkingDirectoryIsHeldForOneProcessAndNoFileInItIsLocked) {
  writeFile("LOG.TXT", "x");
  std::unique_ptr<DirectoryTurn> held;
  ASSERT_EQ(fs().takeDirectoryTurn({}, &held), 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(runInChild([] {
              PosixFileSystem other;
              std::unique_ptr<DirectoryTurn> lock;
              if (other.takeDirectoryTurn({50}, &lock) != EAGAIN || lock) return 1;
              // The files in it stay free for anyone, the program's own lock checks included.
              std::unique_ptr<UpdateFile> log;
              std::unique_ptr<OutputFile> out;
              if (other.openUpdate("LOG.TXT", &log) != 0) return 2;
              if (other.openOutput("LOG.TXT", &out) != 0) return 3;
              return 0;
            }),
            0);
  held.reset();
  EXPECT_EQ(runInChild([] {
              PosixFileSystem other;
              std::unique_ptr<DirectoryTurn> lock;
              return other.takeDirectoryTurn({}, &lock) == 0 && lock ? 0 : 1;
            }),
            0);
  // The turn leaves nothing behind in the directory.
  EXPECT_EQ(entries(), std::vector<std::string>{"LOG.TXT"});
}

// A child that holds the working directory's turn and, while it does, changes the directory
// every few milliseconds as runs that get through do, until it is told to let go or, when
// letGoAfterMs is not negative, that many milliseconds have passed.
class TurnKeeper {
 public:
  explicit TurnKeeper(int letGoAfterMs = -1)
      : child_(
            [this] {
              PosixFileSystem fs;
              return fs.takeDirectoryTurn({}, &turn_) == 0;
            },
            [letGoAfterMs](const std::function<bool()>& letGo) {
              const Deadline letGoAt = Deadline::after(letGoAfterMs);
              while (!letGo() && (letGoAfterMs < 0 || !letGoAt.passed())) {
                writeFile("CHANGE.TMP", "x");
                std::remove("CHANGE.TMP");
                sleepMs(5);
              }
            }) {}
  bool held() const { return child_.held(); }

 private:
  std::unique_ptr<DirectoryTurn> turn_;  // the child's own, while it holds the turn
  HoldingChild child_;
};

// One holder keeps the wait no longer than the holder's patience, even one that keeps the
// directory changing (as runs that get through rename into it); one that lets go ends it.
TEST_P(FileSystemContract, TheWorkingDirectoryIsWaitedForUpToOneDeadline) {
  std::unique_ptr<DirectoryTurn> lock;
  {
    TurnKeeper keeper;
    ASSERT_TRUE(keeper.held());
    EXPECT_EQ(fs().takeDirectoryTurn({300}, &lock), EAGAIN);
    EXPECT_EQ(lock, nullptr);
  }
  // One that lets go while this process waits; the wait is generous for a busy machine.
  TurnKeeper keeper(200);
  ASSERT_TRUE(keeper.held());
  EXPECT_EQ(fs().takeDirectoryTurn({60 * 1000}, &lock), 0);
  EXPECT_NE(lock, nullptr);
}

// A listing only lists: the temporary files of other runs stay, however old.
TEST_P(FileSystemContract, ListingChangesNothing) {
  writeFile(".tagspin-11-1f", "1\r\n");
  ASSERT_TRUE(ageEntry(".tagspin-11-1f", 3600));
  writeFile("TAGSPIN.LIN", "4\r\n");
  EXPECT_EQ(entries(), (std::vector<std::string>{".tagspin-11-1f", "TAGSPIN.LIN"}));
  EXPECT_TRUE(exists(".tagspin-11-1f"));
}

TEST_P(FileSystemContract, InputTellsItsStampAndReadsOnWhereItIsPut) {
  writeFile("IN.TXT", "0123456789");
  ASSERT_TRUE(setEntryTimes("IN.TXT", Timestamp{1234567890, 123456789}));
  struct stat st {};
  ASSERT_EQ(::stat("IN.TXT", &st), 0);
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("IN.TXT", &in), 0);
  FileStamp stamp;
  ASSERT_EQ(in->stamp(&stamp), 0);
  EXPECT_TRUE(stamp.plainFile);
  EXPECT_EQ(stamp.device, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(stamp.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(stamp.size, 10u);
  EXPECT_EQ(stamp.modified, (Timestamp{1234567890, 123456789}));
  EXPECT_EQ(stamp.changed, (Timestamp{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}));

  char buffer[16];
  std::size_t got = 0;
  ASSERT_EQ(walkNoteSide(*in).seek(7), 0);
  ASSERT_EQ(in->read(buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "789");
  ASSERT_EQ(walkNoteSide(*in).seek(0), 0);
  ASSERT_EQ(in->read(buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "0123");
  ASSERT_EQ(walkNoteSide(*in).seek(25), 0);  // beyond the end: nothing to read, no error
  ASSERT_EQ(in->read(buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(got, 0u);

  // A change of the file's record alone (its mode) moves the change time on.
  sleepMs(20);
  ASSERT_EQ(::chmod("IN.TXT", 0600), 0);
  FileStamp after;
  ASSERT_EQ(in->stamp(&after), 0);
  EXPECT_EQ(after.modified, stamp.modified);
  EXPECT_NE(after.changed, stamp.changed);
}

// A read within data stops where the data does; the hole behind it is passed over and
// counted, and the next read starts behind it. A file without holes has none to pass.
TEST_P(FileSystemContract, InputPassesOverTheHolesOfAFileThatHasThem) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  std::string why;
  if (!tagspin::testing::writeSparseFile("HOLES.TXT", 3 * kMiB, {{0, "ab"}, {2 * kMiB, "cd"}},
                                         &why)) {
    GTEST_SKIP() << why;
  }
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("HOLES.TXT", &in), 0);
  std::vector<char> buffer(4 * kMiB);
  std::size_t got = 0;
  std::uint64_t hole = 0;
  ASSERT_EQ(in->skipHole(&hole), 0);
  EXPECT_EQ(hole, 0u);
  ASSERT_EQ(in->read(buffer.data(), buffer.size(), &got), 0);
  ASSERT_GE(got, 2u);
  EXPECT_EQ(std::string(buffer.data(), 2), "ab");
  EXPECT_EQ(std::string(buffer.data() + 2, got - 2), std::string(got - 2, '\0'));
  ASSERT_EQ(in->skipHole(&hole), 0);
  EXPECT_GT(hole, 0u);
  EXPECT_EQ(got + hole, 2 * kMiB);
  ASSERT_EQ(in->skipHole(&hole), 0);  // at data: nothing to pass
  EXPECT_EQ(hole, 0u);
  ASSERT_EQ(in->read(buffer.data(), buffer.size(), &got), 0);
  ASSERT_GE(got, 2u);
  EXPECT_EQ(std::string(buffer.data(), 2), "cd");
  ASSERT_EQ(in->skipHole(&hole), 0);  // the hole up to the end
  EXPECT_EQ(got + hole, kMiB);
  ASSERT_EQ(in->read(buffer.data(), buffer.size(), &got), 0);
  EXPECT_EQ(got, 0u);
  // Put back into the first hole, it reads its NULs unless told to pass over them.
  ASSERT_EQ(walkNoteSide(*in).seek(kMiB), 0);
  ASSERT_EQ(in->read(buffer.data(), 4, &got), 0);
  EXPECT_EQ(std::string(buffer.data(), got), std::string(4, '\0'));
  ASSERT_EQ(in->skipHole(&hole), 0);
  EXPECT_EQ(hole, kMiB - 4);
  ASSERT_EQ(in->read(buffer.data(), 2, &got), 0);
  EXPECT_EQ(std::string(buffer.data(), got), "cd");

  writeFile("PLAIN.TXT", "ab\r\n");
  ASSERT_EQ(fs().openInput("PLAIN.TXT", &in), 0);
  ASSERT_EQ(in->skipHole(&hole), 0);
  EXPECT_EQ(hole, 0u);
  ASSERT_EQ(in->read(buffer.data(), buffer.size(), &got), 0);
  EXPECT_EQ(std::string(buffer.data(), got), "ab\r\n");
}

TEST_P(FileSystemContract, ADeviceIsNoPlainFile) {
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("/dev/null", &in), 0);
  FileStamp stamp;
  ASSERT_EQ(in->stamp(&stamp), 0);
  EXPECT_FALSE(stamp.plainFile);
}

TEST_P(FileSystemContract, UserAttributesAreReadFromTheOpenFile) {
  writeFile("IN.TXT", "x");
  ASSERT_EQ(::setxattr("IN.TXT", "user.test", "a value", 7, 0), 0);
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("IN.TXT", &in), 0);
  std::string value = "stale";
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 64, &value), 0);
  EXPECT_EQ(value, "a value");
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 7, &value), 0);
  EXPECT_EQ(value, "a value");
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 6, &value), ERANGE);
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 0, &value), ERANGE);
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.other", 64, &value), ENODATA);
  EXPECT_EQ(value, "");
  // The file keeps answering for what it held when opened, whatever the name now names.
  writeFile("NEW.TXT", "y");
  ASSERT_EQ(::rename("NEW.TXT", "IN.TXT"), 0);
  EXPECT_EQ(walkNoteSide(*in).userAttribute("user.test", 64, &value), 0);
  EXPECT_EQ(value, "a value");
}

TEST_P(FileSystemContract, AnAttributeGoesInPlaceWithTheNewFileAndIsNotCarriedOver) {
  writeFile("OUT.TXT", "old");
  ASSERT_EQ(::setxattr("OUT.TXT", "user.test", "old note", 8, 0), 0);
  setDosAttributes("OUT.TXT", "0x20");
  ASSERT_EQ(::chmod("OUT.TXT", 0640), 0);
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("OUT.TXT", &out), 0);
  ASSERT_EQ(out->write("new", 3), 0);
  ASSERT_EQ(walkNoteSide(*out).setUserAttribute("user.test", "new note"), 0);
  char value[32];
  ssize_t n = ::getxattr("OUT.TXT", "user.test", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "old note");
  ASSERT_EQ(out->close(), 0);
  EXPECT_EQ(readFile("OUT.TXT"), "new");
  n = ::getxattr("OUT.TXT", "user.test", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "new note");
  n = ::getxattr("OUT.TXT", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x20");
  EXPECT_EQ(modeOf("OUT.TXT"), 0640u);

  replace("OUT.TXT", "newer");
  EXPECT_EQ(::getxattr("OUT.TXT", "user.test", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  n = ::getxattr("OUT.TXT", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x20");
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.TXT"});
}

TEST_P(FileSystemContract, AnAbandonedFileTakesItsAttributeAlong) {
  writeFile("OUT.TXT", "old");
  std::unique_ptr<OutputFile> out;
  ASSERT_EQ(fs().openOutput("OUT.TXT", &out), 0);
  ASSERT_EQ(walkNoteSide(*out).setUserAttribute("user.test", "new note"), 0);
  out.reset();
  EXPECT_EQ(readFile("OUT.TXT"), "old");
  char value[32];
  EXPECT_EQ(::getxattr("OUT.TXT", "user.test", value, sizeof value), -1);
  EXPECT_EQ(entries(), std::vector<std::string>{"OUT.TXT"});
}

TEST_P(FileSystemContract, TheClockIsTheOneThatStampsTheFiles) {
  writeFile("IN.TXT", "x");
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("IN.TXT", &in), 0);
  Timestamp before, after;
  ASSERT_EQ(walkNoteSide(*in).now(&before), 0);
  ASSERT_EQ(::chmod("IN.TXT", 0600), 0);  // moves the change time on
  ASSERT_EQ(walkNoteSide(*in).now(&after), 0);
  struct stat st {};
  ASSERT_EQ(::stat("IN.TXT", &st), 0);
  // File times come from a coarser reading of the same clock: within a second of it.
  EXPECT_GE(st.st_ctim.tv_sec, before.seconds - 1);
  EXPECT_LE(st.st_ctim.tv_sec, after.seconds + 1);
  EXPECT_GE(before.nanoseconds, 0);
  EXPECT_LT(before.nanoseconds, 1000000000);
}

TEST_P(FileSystemContract, AFileSystemWithoutAttributesStillReplacesFiles) {
  TempDir mountPoint;
  FileSystem& host = fs();
  std::string why;
  std::optional<int> status = inFileSystemWithoutAttributes(
      mountPoint.path(),
      [&host] {
        {
          std::unique_ptr<OutputFile> out;
          if (host.openOutput("OUT.TXT", &out) != 0 || out->write("new", 3) != 0) return 1;
          if (walkNoteSide(*out).setUserAttribute("user.test", "note") != ENOTSUP) return 2;
          if (out->close() != 0) return 3;
        }
        std::unique_ptr<InputFile> in;
        if (host.openInput("OUT.TXT", &in) != 0) return 4;
        std::string value;
        if (walkNoteSide(*in).userAttribute("user.test", 64, &value) != ENOTSUP) return 5;
        char bytes[8];
        std::size_t got = 0;
        if (in->read(bytes, sizeof bytes, &got) != 0 || std::string(bytes, got) != "new") return 6;
        std::vector<std::string> names;
        if (host.listDirectory("", &names) != 0 || names != std::vector<std::string>{"OUT.TXT"}) {
          return 7;
        }
        return 0;
      },
      &why);
  if (!status) GTEST_SKIP() << "no file system without extended attributes: " << why;
  EXPECT_EQ(*status, 0);
}

TEST_P(FileSystemContract, OpensOfAFifoNobodyServesFailSoon) {
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs().openInput("PIPE", &in), ENXIO);
  std::unique_ptr<OutputFile> out;
  EXPECT_EQ(fs().openOutput("PIPE", &out), ENXIO);
  EXPECT_EQ(in, nullptr);
  EXPECT_EQ(out, nullptr);
}

// A FIFO whose writer has written and stays: a first open (the probe of the trail text file)
// takes none of its bytes from the open after it.
TEST_P(FileSystemContract, InputOfAFifoReadsWhatItsWriterWrites) {
  ASSERT_EQ(::mkfifo("PIPE", 0644), 0);
  int stay[2];
  ASSERT_EQ(::pipe(stay), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::close(stay[1]);
    int fd = ::open("PIPE", O_WRONLY);
    bool done = fd >= 0 && ::write(fd, "fed\r\n", 5) == 5;
    char ignored;
    (void)!::read(stay[0], &ignored, 1);  // until the parent lets it go
    ::_exit(done ? 0 : 1);
  }
  ::close(stay[0]);
  std::unique_ptr<InputFile> probe;
  EXPECT_EQ(fs().openInput("PIPE", &probe), 0);
  probe.reset();
  std::unique_ptr<InputFile> in;
  ASSERT_EQ(fs().openInput("PIPE", &in), 0);
  ::close(stay[1]);
  EXPECT_EQ(tagspin::testing::readAll(*in), "fed\r\n");
  EXPECT_EQ(waitForExit(writer), 0);
}

// The run's own standard streams, by their whole names (/dev/stdout is root's link into
// /proc), lead where the kernel says: to a pipe here, written and read in place. No other link
// of /proc is followed: one to another descriptor, nor /proc/self/cwd on the way.
TEST_P(FileSystemContract, OnlyTheRunsOwnStreamsAreFollowedIntoProc) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), "OUT.LNK"), 0);
  std::unique_ptr<OutputFile> refused;
  EXPECT_EQ(fs().openOutput("OUT.LNK", &refused), kUntrustedLink);
  EXPECT_EQ(fs().openOutput("/proc/self/fd/" + std::to_string(ends[1]), &refused), kUntrustedLink);
  writeFile("IN.TXT", "x\r\n");
  std::unique_ptr<InputFile> in;
  EXPECT_EQ(fs().openInput("/proc/self/cwd/IN.TXT", &in), kUntrustedLink);
  ASSERT_EQ(::symlink("/dev/stdout", "STDOUT.LNK"), 0);
  const int status = runInChild([&] {
    if (::dup2(ends[1], 1) != 1 || ::dup2(ends[0], 0) != 0) return 1;
    // By its whole name, and through a link whose text is that name.
    for (const char* name : {"/dev/stdout", "STDOUT.LNK"}) {
      std::unique_ptr<OutputFile> out;
      if (fs().openOutput(name, &out) != 0) return 2;
      if (out->write("through\r\n", 9) != 0 || out->close() != 0) return 3;
    }
    std::unique_ptr<InputFile> back;
    if (fs().openInput("/proc/self/fd/0", &back) != 0) return 4;
    std::string text;
    char buffer[32];
    for (std::size_t got = 1; got > 0 && text.size() < 18;) {
      if (back->read(buffer, sizeof buffer, &got) != 0) return 5;
      text.append(buffer, got);
    }
    return text == "through\r\nthrough\r\n" ? 0 : 6;
  });
  EXPECT_EQ(status, 0) << "failed at step " << status;
  ::close(ends[0]);
  ::close(ends[1]);
}

// A lease another process holds on a file (as a file server takes one) and does not give up
// keeps an open waiting only until the run's deadline: the open then fails with ETIMEDOUT,
// never blocks for the kernel's own lease time. Reading, appending, and the rewrite in place
// in a directory that takes no new entry (as an unprivileged user) alike.
TEST_P(FileSystemContract, AnOpenWaitsForALeaseHeldElsewhereOnlyUntilTheDeadline) {
  if (::geteuid() != 0) GTEST_SKIP() << "a lease on another user's file needs root";
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("BOARD", 0755), 0);
  writeFile("BOARD/OUT.TXT", "old content\r\n");
  ASSERT_EQ(::chown("BOARD/OUT.TXT", 65534, 65534), 0);
  ASSERT_EQ(::chmod("BOARD", 0555), 0);
  // The holder leaves the notice of the break unanswered (SIGIO, which would end it, ignored).
  HoldingChild holder([] {
    std::signal(SIGIO, SIG_IGN);
    const int fd = ::open("BOARD/OUT.TXT", O_RDONLY | O_CLOEXEC);
    return fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  });
  if (!holder.held()) {
    ASSERT_EQ(::chmod("BOARD", 0755), 0);
    GTEST_SKIP() << "no lease can be taken here";
  }
  const int status = runInChild([this] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
    std::unique_ptr<InputFile> in;
    if (fs().openInput("BOARD/OUT.TXT", &in) != ETIMEDOUT) return 1;
    PosixFileSystem fresh;  // a run of its own, with a deadline of its own
    std::unique_ptr<OutputFile> out;
    if (fresh.openOutput("BOARD/OUT.TXT", &out) != ETIMEDOUT) return 2;
    PosixFileSystem another;
    std::unique_ptr<UpdateFile> log;
    if (another.openUpdate("BOARD/OUT.TXT", &log) != ETIMEDOUT) return 3;
    return 0;
  });
  holder.letGo();
  ASSERT_EQ(::chmod("BOARD", 0755), 0);
  if (status == 100) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(status, 0) << "failed at step " << status;
  EXPECT_EQ(readFile("BOARD/OUT.TXT"), "old content\r\n");
}

// A file that may be written in a directory that takes no new entry (as an unprivileged user,
// for root writes any directory) is rewritten in place: the same file, cut to the new length,
// and untouched until close. A missing file there cannot be made.
TEST_P(FileSystemContract, OutputInADirectoryClosedToNewEntriesRewritesInPlace) {
  ASSERT_EQ(::chmod(".", 0755), 0);
  ASSERT_EQ(::mkdir("BOARD", 0755), 0);
  writeFile("BOARD/OUT.TXT", "old content\r\n");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown("BOARD/OUT.TXT", 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat("BOARD/OUT.TXT", &before), 0);
  ASSERT_EQ(::chmod("BOARD", 0555), 0);
  const int status = runInChild([this] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 100;
    std::unique_ptr<OutputFile> out;
    if (fs().openOutput("BOARD/OUT.TXT", &out) != 0) return 1;
    if (out->write("new", 3) != 0) return 2;
    if (contentOf("BOARD/OUT.TXT") != "old content\r\n") return 3;
    if (out->close() != 0) return 4;
    std::unique_ptr<OutputFile> missing;
    if (fs().openOutput("BOARD/NEW.TXT", &missing) != EACCES) return 5;
    return 0;
  });
  ASSERT_EQ(::chmod("BOARD", 0755), 0);
  if (status == 100) GTEST_SKIP() << "cannot become nobody";
  EXPECT_EQ(status, 0) << "failed at step " << status;
  EXPECT_EQ(readFile("BOARD/OUT.TXT"), "new");
  struct stat after {};
  ASSERT_EQ(::stat("BOARD/OUT.TXT", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::vector<std::string> names;
  ASSERT_EQ(fs().listDirectory("BOARD", &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"OUT.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Hosts, FileSystemContract,
                         ::testing::Values(Implementation::kPosix, Implementation::kFault),
                         [](const ::testing::TestParamInfo<Implementation>& test) {
                           return nameOf(test.param);
                         });

}  // namespace
}  // namespace tagspin::host
