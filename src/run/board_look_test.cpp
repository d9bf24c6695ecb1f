// --peek and --check on the host layer's interface: they only look (no file opened for writing,
// no turn taken, no note set), and whatever the host refuses, the trust rules' refusals
// included, is told for the entry it concerns.
#include <gtest/gtest.h>

#include <string>

#include "host/files/file_system.h"
#include "host/files/posix_file_system.h"
#include "io/text_file.h"
#include "run/board_look.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"

namespace tagspin {
namespace {

using testing::Fault;
using testing::FaultFileSystem;
using testing::Operation;
using testing::TempDir;
using testing::writeFile;

// The counts add up over the life of the file system, so one call after several looks covers them
// all. Opening for output or update, taking a turn and setting an attribute must each stay at
// zero, whether the looks succeeded or failed.
void expectOnlyLooked(const FaultFileSystem& fs) {
  EXPECT_EQ(fs.calls(Operation::kOpenOutput), 0);
  EXPECT_EQ(fs.calls(Operation::kOpenUpdate), 0);
  EXPECT_EQ(fs.calls(Operation::kTakeTurn), 0);
  EXPECT_EQ(fs.calls(Operation::kSetUserAttribute), 0);
}

// Every file a run reads and writes is there, and the walk's note too: nothing is written.
TEST(BoardLook, OnlyReads) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "one\r\ntwo\r\nthree\r\n");
  writeFile("TAGSPIN.LIN", "2\r\n");
  writeFile("TAGSPIN.SAY", "one\r\n");
  writeFile("ERROR.LOG", "");
  // A drive alone holds a colon and is accepted without a closing backslash, so this line gives
  // the check nothing to report.
  writeFile("TAGSPIN.CFG", "C:\r\n");
  host::PosixFileSystem posix;
  // Made after the files above are written, so the setup cannot show up in its counts.
  FaultFileSystem fs(posix);
  {
    // Each look gets a file table of its own, so no open file carries over, while both share the
    // file system that counts.
    FileTable files(fs);
    const LookResult peeked = peekAtBoard(files, {});
    // Position 2 makes the walk read two lines; the second is not empty, so its number and text
    // are handed out, with a tab between them.
    EXPECT_EQ(peeked.output, "2\ttwo\n");
    EXPECT_EQ(peeked.status, 0);
  }
  {
    FileTable files(fs);
    const LookResult checked = checkBoard(files, fs, {});
    EXPECT_EQ(checked.output, "no problem found\n");
    EXPECT_EQ(checked.status, 0);
  }
  expectOnlyLooked(fs);
}

// One injected fault and the exact text each look must give for it. The two texts share the entry
// and the reason: the check's line adds a semicolon and the fix, the peek's line starts with
// "tagspin: ".
struct RefusalCase {
  const char* name;
  Fault fault;
  const char* checked;  // the line of --check
  const char* peeked;   // the line of --peek on standard error; nullptr: the peek is not hit
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase; a failing case is then shown by its name.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BoardLookRefused : public ::testing::TestWithParam<RefusalCase> {};

// Runs the check and then the peek against the same fault. The check's whole output is compared,
// so a second line about the same entry, or a line about another one, fails the case.
TEST_P(BoardLookRefused, NamesTheEntryOnceWithTheRunsReason) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  // No TAGSPIN.CFG is written, so the peek has no configuration line to warn of and its standard
  // error can be compared whole.
  writeFile("TAGSPIN.TXT", "one\r\ntwo\r\n");
  writeFile("TAGSPIN.LIN", "2\r\n");
  host::PosixFileSystem posix;
  FaultFileSystem fs(posix);
  // Injected once for both looks, so the fault must still be in force when the peek runs.
  fs.inject(c.fault);
  {
    FileTable files(fs);
    const LookResult checked = checkBoard(files, fs, {});
    EXPECT_EQ(checked.output, c.checked);
    EXPECT_EQ(checked.status, 1);
  }
  {
    FileTable files(fs);
    const LookResult peeked = peekAtBoard(files, {});
    EXPECT_EQ(peeked.output, c.peeked == nullptr ? "2\ttwo\n" : "");
    // The null case is replaced by an empty text first, because comparing a std::string with a
    // null pointer is undefined.
    EXPECT_EQ(peeked.errors, c.peeked == nullptr ? "" : c.peeked);
    EXPECT_EQ(peeked.status, c.peeked == nullptr ? 0 : 1);
  }
  // A refused entry must not lead either look to try a write instead.
  expectOnlyLooked(fs);
}

// The cases differ in the operation that fails: opening the trail text file, looking at a name, or
// reading after an open that succeeded, which gives error 57 instead of 75. The say file is
// refused by name without being there, and the peek passes because it builds that name but does
// not open it. The last argument turns the case name into part of the test name, so names must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, BoardLookRefused,
    ::testing::Values(
        RefusalCase{"UntrustedTrailTextFile",
                    {Operation::kOpenInput, "TAGSPIN.TXT", host::kUntrustedFile},
                    "TAGSPIN.TXT (./TAGSPIN.TXT): not used: a FIFO, a device, a file written in p"
                    "lace and TAGSPIN.CFG must be the run's user's, root's or the board owner's w"
                    "ith one name, and a file read with other names must be readable by all (erro"
                    "r 75: Path/File access error); let the run's user, root or the board's owner"
                    " own it, with one name (and a file read with other names readable by all)\n",
                    "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): not used: a FIFO, a device, a file wri"
                    "tten in place and TAGSPIN.CFG must be the run's user's, root's or the board "
                    "owner's with one name, and a file read with other names must be readable by "
                    "all (error 75: Path/File access error)\n"},
        RefusalCase{"UntrustedLinkAsPositionFile",
                    {Operation::kLook, "TAGSPIN.LIN", host::kUntrustedLink},
                    "TAGSPIN.LIN (./TAGSPIN.LIN): a symbolic link not of the run's user, root or "
                    "the board's owner (or one of /proc, or one with other names where others may"
                    " write) is not followed (error 75: Path/File access error); let the run's us"
                    "er, root or the board's owner make the link, or put the file itself there\n",
                    "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): a symbolic link not of the run's user,"
                    " root or the board's owner (or one of /proc, or one with other names where o"
                    "thers may write) is not followed (error 75: Path/File access error)\n"},
        RefusalCase{"UntrustedLinkAsSayFile",
                    {Operation::kLook, "TAGSPIN.SAY", host::kUntrustedLink},
                    "TAGSPIN.SAY (./TAGSPIN.SAY): a symbolic link not of the run's user, root or "
                    "the board's owner (or one of /proc, or one with other names where others may"
                    " write) is not followed (error 75: Path/File access error); let the run's us"
                    "er, root or the board's owner make the link, or put the file itself there\n",
                    nullptr},
        RefusalCase{"ReadFault",
                    {Operation::kRead, "TAGSPIN.TXT", EIO},
                    "TAGSPIN.TXT (./TAGSPIN.TXT): Input/output error (error 57: Device I/O "
                    "error); see DIAGNOSTICS in the manual page\n",
                    "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): Input/output error (error 57: Device "
                    "I/O error)\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
