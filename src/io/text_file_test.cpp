/*
 * Drives FileTable against real files in a temporary working directory and checks the bytes and
 * names left on disk, the error numbers raised and which slots stay open. The usual path is to put
 * a file there with the helpers, open, write and close it through the table, then read it back
 * without the table, so a fault in the table's own reading cannot hide one in its writing. Errors
 * are compared through errorOf, where 0 stands for a call that raised nothing. Conditions a
 * healthy disk does not give come from a locking process, a child with a file size limit, or a
 * file system wrapper that fails a chosen operation on a chosen path. Parameterized suites hold
 * the append positions, sharing rules, lock conflicts and error numbers as tables, one row for
 * each situation.
 */
#include "io/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "host/files/posix_file_system.h"
#include "test_support/child_process.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"
#include "test_support/lock_holder.h"
#include "test_support/run_errors.h"

namespace tagspin {
namespace {

using testing::entriesOf;
using testing::errorOf;
using testing::exists;
using testing::Fault;
using testing::LockHolder;
using testing::LockKind;
using testing::Operation;
using testing::readFile;
using testing::setDosAttributes;
using testing::TempDir;
using testing::writeFile;

// The next line of the Input file in the slot, as a new text.
std::string nextLine(FileTable& files, int slot) {
  // A RunError from the read passes straight through, so the helper can stand inside errorOf where
  // a failing read is expected.
  std::string line;
  files.readFileLine(slot, line);
  return line;
}

// Gives 892 bytes: nine lines of 8, ninety of 9 and one of 10, CR LF included. That is far longer
// than the text the Output tests write over it, so any old tail left behind would show.
std::string hundredLines() {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

// Fixture whose tests use plain relative names, since the temporary directory is also the working
// directory. Slot 1 belongs to writeLines and readLines; a test that keeps slot 1 open must close
// it before calling either, or the open raises 55.
class TextFileTest : public ::testing::Test {
 protected:
  // Writes lines through a fresh open in the mode, then closes.
  void writeLines(const std::string& name, OpenMode mode, const std::vector<std::string>& lines) {
    files.openTextFile(1, name, mode);
    for (const std::string& line : lines) files.writeFileLine(1, line);
    files.closeFile(1);
  }
  // Asks fileAtEnd before each read because reading past the last line raises 62. An empty file
  // therefore gives an empty vector and no error.
  std::vector<std::string> readLines(const std::string& name) {
    std::vector<std::string> lines;
    files.openTextFile(1, name, OpenMode::kInput);
    while (!files.fileAtEnd(1)) lines.push_back(nextLine(files, 1));
    files.closeFile(1);
    return lines;
  }

  // The order of these three members matters. The table refers to the file system, so that must be
  // built first, and destruction runs backwards: the table abandons what is still open while the
  // file system and the directory exist.
  TempDir dir;
  host::PosixFileSystem posix;
  FileTable files{posix};
};

// ---- Output ----

TEST_F(TextFileTest, OutputOverAHundredLineFileLeavesOnlyTheNewLine) {
  // The old file has 892 bytes and the new text 3, so writing over the start without dropping the
  // rest would leave 889 old bytes behind.
  writeFile("TAGSPIN.SAY", hundredLines());
  writeLines("TAGSPIN.SAY", OpenMode::kOutput, {"x"});
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "x\r\n");
}

// Opening for Output and closing is enough to replace the content. It must hold both for a file
// that was there, which ends up empty, and for a new name, which must appear although no byte was
// written.
TEST_F(TextFileTest, OutputClosedWithoutAWriteLeavesAnEmptyFile) {
  writeFile("TAGSPIN.SAY", hundredLines());
  writeLines("TAGSPIN.SAY", OpenMode::kOutput, {});
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "");
  writeLines("NEW.SAY", OpenMode::kOutput, {});
  EXPECT_TRUE(exists("NEW.SAY"));
  EXPECT_EQ(readFile("NEW.SAY"), "");
}

TEST_F(TextFileTest, WritingPassesEveryByteUnchangedAndAddsOnlyCrLf) {
  // The literal is split after \x1A because a hex escape takes as many hex digits as follow, and b
  // is one. The text with a NUL gets its length of 6 spelled out, since building it from the bare
  // literal would stop at the NUL.
  writeLines("OUT.TXT", OpenMode::kOutput,
             {"a\x1A"
              "b",
              "", std::string("n\0l\rc\n", 6), "\xFF\x80"});
  // The length 19 counts 3 bytes and CR LF, CR LF alone for the empty line, 6 bytes and CR LF,
  // then 2 bytes and CR LF: 5 + 2 + 8 + 4. The lone CR and LF inside the third line are data and
  // must not be changed or doubled.
  EXPECT_EQ(readFile("OUT.TXT"), std::string("a\x1A"
                                             "b\r\n\r\nn\0l\rc\n\r\n\xFF\x80\r\n",
                                             19));
}

TEST_F(TextFileTest, OutputHandsOverLinesLongerThanItsBuffer) {
  // InjectedFault and the full disk case use the same length when they need a write to reach the
  // host before the file is closed. The short line after it checks that the order holds across the
  // handover.
  std::string longLine(70000, 'q');
  writeLines("OUT.TXT", OpenMode::kOutput, {longLine, "end"});
  EXPECT_EQ(readFile("OUT.TXT"), longLine + "\r\nend\r\n");
}

TEST_F(TextFileTest, ClosingAllFilesPutsEveryFileInPlace) {
  // Slot 255 is the highest allowed, so a loop over the slots that stops one short would leave
  // THREE.TXT open and its line unwritten.
  files.openTextFile(1, "ONE.TXT", OpenMode::kOutput);
  files.openTextFile(6, "TWO.TXT", OpenMode::kAppend);
  files.openTextFile(255, "THREE.TXT", OpenMode::kOutput);
  files.writeFileLine(1, "1");
  files.writeFileLine(6, "2");
  files.writeFileLine(255, "3");
  files.closeAllFiles();
  EXPECT_FALSE(files.isOpen(1) || files.isOpen(6) || files.isOpen(255));
  EXPECT_EQ(readFile("ONE.TXT"), "1\r\n");
  EXPECT_EQ(readFile("TWO.TXT"), "2\r\n");
  EXPECT_EQ(readFile("THREE.TXT"), "3\r\n");
  files.closeAllFiles();  // nothing open: no error
}

TEST_F(TextFileTest, AnOutputFileNotClosedKeepsItsOldContent) {
  writeFile("TAGSPIN.SAY", "old\r\n");
  {
    // A table of its own, so that the end of the block destroys it with slot 1 still open. The
    // destructor must drop the new text instead of closing normally, and the listing afterwards
    // shows that no working file stays behind.
    FileTable table(posix);
    table.openTextFile(1, "TAGSPIN.SAY", OpenMode::kOutput);
    table.writeFileLine(1, "new");
  }
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "old\r\n");
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"TAGSPIN.SAY"});
}

// ---- Append ----

struct AppendCase {
  const char* what;
  // When false, no file is made and before is not used.
  bool present;
  std::string before;
  std::vector<std::string> lines;
  std::string after;
};

// GoogleTest finds this overload by the argument's type and prints the text as the parameter.
// Without it, a failing case would be shown as the raw bytes of the struct.
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.what; }

class AppendPosition : public TextFileTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendPosition, WritesAtTheFirstEndOfFileByteOfTheLast128BytesElseAtTheEnd) {
  const AppendCase& c = GetParam();
  // For the missing case the file must really be absent, since an empty one is a case of its own
  // in the table.
  if (c.present) writeFile("ERROR.LOG", c.before);
  writeLines("ERROR.LOG", OpenMode::kAppend, c.lines);
  EXPECT_EQ(readFile("ERROR.LOG"), c.after);
}

// Fills size bytes with dots and puts one end-of-file byte at offset, counted from 0. The offset
// must be below size.
std::string withEndOfFileAt(std::size_t size, std::size_t offset) {
  std::string text(size, '.');
  text[offset] = '\x1A';
  return text;
}

// The record starts at the first end-of-file byte found and covers only as many bytes as it has.
// In "abc", mark, "defghij" the 3 bytes of "z" and CR LF land on offsets 3 to 5, the mark, d and
// e, so "fghij" stays. The search window is pinned from both sides: in 300 bytes a mark at 172
// lies 128 before the end and is taken, one at 171 lies 129 before it and is passed over, so the
// text goes to the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendPosition,
    ::testing::Values(AppendCase{"missing file is created", false, "", {"yz"}, "yz\r\n"},
                      AppendCase{"empty file", true, "", {"z"}, "z\r\n"},
                      AppendCase{"plain text", true, "x\r\n", {"yz", "w"}, "x\r\nyz\r\nw\r\n"},
                      AppendCase{"end-of-file byte after the text is overwritten",
                                 true,
                                 "x\r\n\x1A",
                                 {"yz"},
                                 "x\r\nyz\r\n"},
                      AppendCase{"bytes the new text does not reach stay",
                                 true,
                                 "abc\x1A"
                                 "defghij",
                                 {"z"},
                                 "abcz\r\nfghij"},
                      AppendCase{"first of two end-of-file bytes",
                                 true,
                                 "ab\x1A"
                                 "cd\x1A"
                                 "efgh",
                                 {""},
                                 "ab\r\nd\x1A"
                                 "efgh"},
                      AppendCase{"end-of-file byte far before the end is not looked at",
                                 true,
                                 withEndOfFileAt(1000, 10),
                                 {"z"},
                                 withEndOfFileAt(1000, 10) + "z\r\n"},
                      AppendCase{"end-of-file byte exactly 128 bytes before the end",
                                 true,
                                 withEndOfFileAt(300, 172),
                                 {"z"},
                                 withEndOfFileAt(300, 172).replace(172, 3, "z\r\n")},
                      AppendCase{"end-of-file byte 129 bytes before the end",
                                 true,
                                 withEndOfFileAt(300, 171),
                                 {"z"},
                                 withEndOfFileAt(300, 171) + "z\r\n"},
                      AppendCase{"text longer than what follows the mark",
                                 true,
                                 "ab\x1A"
                                 "c",
                                 {"xyz"},
                                 "abxyz\r\n"}));

// Two runs with the log open at once: each record goes where the text ends when it is
// written, so the second follows the first instead of landing on it, and only the first takes
// the end-of-file byte.
TEST_F(TextFileTest, AppendsOfTwoRunsOpenAtOnceFollowOneAnother) {
  // A second table stands for the second run. The refusal of a file already open looks only at a
  // table's own slots, so both appends can be open together.
  FileTable other(posix);
  for (const char* before : {"x\r\n", "x\r\n\x1A"}) {
    writeFile("ERROR.LOG", before);
    files.openTextFile(6, "ERROR.LOG", OpenMode::kAppend);
    other.openTextFile(6, "ERROR.LOG", OpenMode::kAppend);
    files.writeFileLine(6, "one");
    other.writeFileLine(6, "two");
    // Short lines wait in the table until closing, so the order of closing decides the order of
    // the records. In the second round both tables opened while the mark stood at offset 3; "one"
    // takes offsets 3 to 7, and "two" must find the end again and start at 8.
    files.closeAllFiles();
    other.closeAllFiles();
    EXPECT_EQ(readFile("ERROR.LOG"), "x\r\none\r\ntwo\r\n") << "before: " << before;
  }
}

TEST_F(TextFileTest, AppendCreatesTheMissingFileAtOnce) {
  // Append makes the file when it opens, before any write, and closing without a write leaves it
  // there empty. A new Output file that fails at closing leaves no entry instead.
  files.openTextFile(6, "ERROR.LOG", OpenMode::kAppend);
  EXPECT_TRUE(exists("ERROR.LOG"));
  files.closeAllFiles();
  EXPECT_EQ(readFile("ERROR.LOG"), "");
}

// ---- Slots and modes ----

TEST_F(TextFileTest, SlotNumbersOutsideOneTo255Fail) {
  writeFile("IN.TXT", "a\r\n");
  EXPECT_EQ(errorOf([&] { files.openTextFile(0, "IN.TXT", OpenMode::kInput); }), 52);
  EXPECT_EQ(errorOf([&] { files.openTextFile(256, "IN.TXT", OpenMode::kInput); }), 52);
  EXPECT_EQ(errorOf([&] { files.openTextFile(-1, "IN.TXT", OpenMode::kInput); }), 52);
  // The slot above 255 is refused before the name check, slot 0 after it.
  EXPECT_EQ(errorOf([&] { files.openTextFile(256, "A+B", OpenMode::kInput); }), 52);
  EXPECT_EQ(errorOf([&] { files.openTextFile(0, "A+B", OpenMode::kInput); }), 64);
  // With slot 0 the drive and name checks come first, so an unknown drive gives 68 and a bad name
  // 64, not 52. Moving the slot check in front of them would change which number the run sees.
  EXPECT_EQ(errorOf([&] { files.openTextFile(0, "D:IN.TXT", OpenMode::kInput); }), 68);
  // Slot 1 is valid here, so the 52 comes from the empty name, where other bad names give 64.
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "", OpenMode::kOutput); }), 52);
  EXPECT_EQ(errorOf([&] { files.openTextFile(255, "IN.TXT", OpenMode::kInput); }), 0);
  for (int slot : {0, 256}) {
    EXPECT_EQ(errorOf([&] { nextLine(files, slot); }), 52);
    EXPECT_EQ(errorOf([&] { (void)files.fileAtEnd(slot); }), 52);
    EXPECT_EQ(errorOf([&] { files.writeFileLine(slot, "x"); }), 52);
  }
}

TEST_F(TextFileTest, AFreeSlotCannotBeReadTestedOrWrittenButClosesQuietly) {
  EXPECT_EQ(errorOf([&] { nextLine(files, 1); }), 52);
  EXPECT_EQ(errorOf([&] { (void)files.fileAtEnd(1); }), 52);
  EXPECT_EQ(errorOf([&] { files.writeFileLine(1, "x"); }), 52);
  // Closing accepts any number, also 0, 256 and -5, which the other operations refuse with 52. An
  // index into the slots must therefore be checked for range before it is used here as well.
  for (int slot : {1, 6, 255, 0, 256, -5}) {
    EXPECT_EQ(errorOf([&] { files.closeFile(slot); }), 0) << slot;
  }
}

TEST_F(TextFileTest, EachModeRefusesTheOthersOperations) {
  writeFile("IN.TXT", "a\r\n");
  files.openTextFile(1, "IN.TXT", OpenMode::kInput);
  files.openTextFile(2, "OUT.TXT", OpenMode::kOutput);
  files.openTextFile(3, "APP.TXT", OpenMode::kAppend);
  EXPECT_EQ(errorOf([&] { files.writeFileLine(1, "x"); }), 54);
  // Reading a file open for writing gives 62, the number that also means no line is left, while
  // asking for its end gives 54. The two must not be folded into one mode check.
  EXPECT_EQ(errorOf([&] { nextLine(files, 2); }), 62);
  EXPECT_EQ(errorOf([&] { nextLine(files, 3); }), 62);
  EXPECT_EQ(errorOf([&] { (void)files.fileAtEnd(2); }), 54);
  EXPECT_EQ(errorOf([&] { (void)files.fileAtEnd(3); }), 54);
  // The refusals change nothing: each file still works in its own mode.
  EXPECT_EQ(nextLine(files, 1), "a");
  files.writeFileLine(2, "o");
  files.writeFileLine(3, "p");
  files.closeAllFiles();
  EXPECT_EQ(readFile("IN.TXT"), "a\r\n");
  EXPECT_EQ(readFile("OUT.TXT"), "o\r\n");
  EXPECT_EQ(readFile("APP.TXT"), "p\r\n");
}

TEST_F(TextFileTest, ABusySlotRefusesASecondOpenAndKeepsItsFile) {
  writeFile("A.TXT", "a\r\n");
  writeFile("B.TXT", "b\r\n");
  files.openTextFile(1, "A.TXT", OpenMode::kInput);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "B.TXT", OpenMode::kInput); }), 55);
  // Slot 1 must still hold A.TXT at its first line: the refused open may neither replace the file
  // nor move the reading position.
  EXPECT_EQ(nextLine(files, 1), "a");
}

struct SharingCase {
  const char* what;
  const char* first;
  OpenMode firstMode;
  const char* second;
  OpenMode secondMode;
  // 0 when the second open is expected to go through, otherwise the number it raises.
  int expected;
};

void PrintTo(const SharingCase& c, std::ostream* os) { *os << c.what; }

class SameFileInTwoSlots : public TextFileTest,
                           public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SameFileInTwoSlots, IsRefusedUnlessBothAreInput) {
  const SharingCase& c = GetParam();
  writeFile("TAGSPIN.TXT", "a\r\n");
  writeFile("OTHER.TXT", "b\r\n");
  // Made for every case, because a symbolic link leaves the target's link count at 1 and so does
  // not affect how the file is written.
  ASSERT_EQ(::symlink("TAGSPIN.TXT", "LINK.TXT"), 0);
  // A second name only where the case asks for one: a file with two names is never written in
  // place.
  if (std::string(c.first) == "HARD.TXT") {
    ASSERT_EQ(::link("TAGSPIN.TXT", "HARD.TXT"), 0);
  }
  // The same file as a name from the root, through drive C: and the host's /tmp.
  std::string fromRoot = "C:" + dir.path() + "/TAGSPIN.TXT";
  // The table of cases is built before a temporary directory exists, so it holds the marker <root>
  // and the real path is put in here.
  auto name = [&](const char* n) { return std::string(n) == "<root>" ? fromRoot : n; };
  files.openTextFile(1, name(c.first), c.firstMode);
  EXPECT_EQ(errorOf([&] { files.openTextFile(2, name(c.second), c.secondMode); }), c.expected);
  EXPECT_EQ(files.isOpen(2), c.expected == 0);
  EXPECT_TRUE(files.isOpen(1));
  files.closeAllFiles();
  // Only then is the old content certain to remain. If the first open was Output, closing it
  // rightly leaves TAGSPIN.TXT empty, and if the second was allowed it may have changed the file
  // itself.
  if (c.expected != 0 && c.firstMode == OpenMode::kInput) {
    EXPECT_EQ(readFile("TAGSPIN.TXT"), "a\r\n");  // the refused open changed nothing
  }
}

// Two slots may share one file only when both read it. Sameness is a matter of the file and not of
// the name: another spelling, a path from the root, a symbolic link and a second hard link count
// as the same. It must also work before a file exists, since NEW.TXT opened twice for Output is
// refused while NEW.TXT beside NEWER.TXT is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameFileInTwoSlots,
    ::testing::Values(SharingCase{"both Input", "TAGSPIN.TXT", OpenMode::kInput, "TAGSPIN.TXT",
                                  OpenMode::kInput, 0},
                      SharingCase{"Input then Output", "TAGSPIN.TXT", OpenMode::kInput,
                                  "TAGSPIN.TXT", OpenMode::kOutput, 55},
                      SharingCase{"Output then Input", "TAGSPIN.TXT", OpenMode::kOutput,
                                  "TAGSPIN.TXT", OpenMode::kInput, 55},
                      SharingCase{"Append then Append", "TAGSPIN.TXT", OpenMode::kAppend,
                                  "TAGSPIN.TXT", OpenMode::kAppend, 55},
                      SharingCase{"Output then Append", "TAGSPIN.TXT", OpenMode::kOutput,
                                  "TAGSPIN.TXT", OpenMode::kAppend, 55},
                      SharingCase{"other spelling", "TAGSPIN.TXT", OpenMode::kInput,
                                  "c:.\\tagspin.txt", OpenMode::kOutput, 55},
                      SharingCase{"name from the root", "TAGSPIN.TXT", OpenMode::kInput, "<root>",
                                  OpenMode::kAppend, 55},
                      SharingCase{"name from the root, both Input", "<root>", OpenMode::kInput,
                                  "TAGSPIN.TXT", OpenMode::kInput, 0},
                      SharingCase{"through a symbolic link", "TAGSPIN.TXT", OpenMode::kInput,
                                  "LINK.TXT", OpenMode::kOutput, 55},
                      SharingCase{"through a second hard link", "HARD.TXT", OpenMode::kInput,
                                  "TAGSPIN.TXT", OpenMode::kOutput, 55},
                      SharingCase{"a new file twice", "NEW.TXT", OpenMode::kOutput, "new.txt",
                                  OpenMode::kOutput, 55},
                      // Two files on one disk are two files, and so are two that are not there.
                      SharingCase{"two files", "TAGSPIN.TXT", OpenMode::kAppend, "OTHER.TXT",
                                  OpenMode::kOutput, 0},
                      SharingCase{"two new files", "NEW.TXT", OpenMode::kOutput, "NEWER.TXT",
                                  OpenMode::kOutput, 0}));

// A host whose OTHER.TXT lies on another device but has the inode number of TAGSPIN.TXT, as
// two files on two disks may.
class SameInodeOnAnotherDevice : public host::PosixFileSystem {
 public:
  // Passes the look on to the real file system and then alters the answer only for a path ending
  // in OTHER.TXT, and only when the look succeeded. The caller's found handle stays that of
  // OTHER.TXT, because the second look is made without one.
  host::Errno look(const std::string& path, host::Marks marks, host::Attributes* out,
                   std::unique_ptr<host::Found>* found = nullptr) override {
    host::Errno e = PosixFileSystem::look(path, marks, out, found);
    // The size test must come first: for a path shorter than 9 characters the unsigned subtraction
    // wraps round and substr throws.
    if (e == 0 && path.size() >= 9 && path.substr(path.size() - 9) == "OTHER.TXT") {
      host::Attributes twin;
      EXPECT_EQ(PosixFileSystem::look("TAGSPIN.TXT", marks, &twin), 0);
      // Same inode, different device. Comparing inode numbers alone would now take the two files
      // for one.
      out->inode = twin.inode;
      out->device = twin.device + 1;
    }
    return e;
  }
};

TEST(SameFile, IsTheSameInodeOnTheSameDeviceOnly) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", "a\r\n");
  writeFile("OTHER.TXT", "b\r\n");
  SameInodeOnAnotherDevice host;
  FileTable files(host);
  files.openTextFile(1, "TAGSPIN.TXT", OpenMode::kAppend);
  // TAGSPIN.TXT is open for Append, so a false match would raise 55 here. Success shows that the
  // device takes part in the comparison.
  EXPECT_EQ(errorOf([&] { files.openTextFile(2, "OTHER.TXT", OpenMode::kOutput); }), 0);
  files.closeAllFiles();
}

// ---- Names and lookup ----

TEST_F(TextFileTest, ALowerCaseHostNameIsFoundByItsCanonicalName) {
  writeFile("tagspin.txt", "lower\r\n");
  EXPECT_EQ(readLines("TAGSPIN.TXT"), std::vector<std::string>{"lower"});
  EXPECT_EQ(readLines("tagspin.txt"), std::vector<std::string>{"lower"});
}

TEST_F(TextFileTest, AnExactMatchComesFirstThenTheFirstInByteOrder) {
  writeFile("tagspin.txt", "lower\r\n");
  writeFile("Tagspin.txt", "mixed\r\n");
  // Neither host name is exactly TAGSPIN.TXT, so byte order decides: T is 0x54 and t is 0x74,
  // which puts Tagspin.txt first.
  EXPECT_EQ(readLines("TAGSPIN.TXT"), std::vector<std::string>{"mixed"});
  writeFile("TAGSPIN.TXT", "upper\r\n");
  // The lower-case file has exactly the spelling given, yet the upper-case one is read. Exact
  // means equal to the canonical upper-case name, not to the name as the program wrote it.
  EXPECT_EQ(readLines("tagspin.txt"), std::vector<std::string>{"upper"});
}

TEST_F(TextFileTest, DirectoriesAreLookedUpWithoutRegardToCase) {
  ASSERT_EQ(::mkdir("Sub", 0755), 0);
  writeFile("Sub/Data.Txt", "inside\r\n");
  EXPECT_EQ(readLines("SUB\\DATA.TXT"), std::vector<std::string>{"inside"});
  EXPECT_EQ(readLines("sub/data.txt"), std::vector<std::string>{"inside"});
  // The new file goes into the existing Sub. Had the directory part been taken literally, no SUB
  // would have been found; the file itself is new and gets its canonical upper-case name.
  writeLines("SUB\\NEW.TXT", OpenMode::kOutput, {"n"});
  EXPECT_EQ(entriesOf("Sub"), (std::set<std::string>{"Data.Txt", "NEW.TXT"}));
}

TEST_F(TextFileTest, AHostNameThatIsNoShortNameNeverMatches) {
  writeFile("tagspin.text", "long\r\n");
  writeFile("abcdefghij", "long\r\n");
  // The name given is cut to a short one first, TAGSPIN.TEX here and ABCDEFGH.IJ in the next line.
  // The host names do not fit eight and three places, so they match nothing, not even a request
  // spelled the same way.
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.TEXT", OpenMode::kInput); }), 53);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "ABCDEFGHIJ", OpenMode::kInput); }), 53);
  EXPECT_FALSE(files.isOpen(1));
}

TEST_F(TextFileTest, AMissingFileIsCreatedUnderItsCanonicalName) {
  // Ten characters without a dot are split after the eighth, so abcdefghij becomes ABCDEFGH.IJ,
  // and an extension longer than three is cut, so notes.text becomes NOTES.TEX.
  writeLines("new.say", OpenMode::kOutput, {"a"});
  writeLines("abcdefghij", OpenMode::kAppend, {"b"});
  writeLines("notes.text", OpenMode::kOutput, {"c"});
  EXPECT_EQ(entriesOf("."), (std::set<std::string>{"ABCDEFGH.IJ", "NEW.SAY", "NOTES.TEX"}));
}

TEST_F(TextFileTest, AnExistingLowerCaseFileIsRewrittenUnderItsOwnName) {
  writeFile("tagspin.say", "old\r\n");
  writeLines("TAGSPIN.SAY", OpenMode::kOutput, {"new"});
  // The set has one member: replacing must reuse the name found on disk. Writing under the
  // canonical name would leave tagspin.say with its old text beside a new TAGSPIN.SAY.
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"tagspin.say"});
  EXPECT_EQ(readFile("tagspin.say"), "new\r\n");
}

TEST_F(TextFileTest, NamesFailingTheCheckAreRefusedBeforeAnyFileIsTouched) {
  // ABCDEFGHI.TXT is refused because its nine characters stand before a dot; without a dot the
  // surplus would have moved into the extension. Wildcards are refused here too, though the
  // directory search accepts them.
  for (const char* name : {"ABCDEFGHI.TXT", "A.B.TXT", "A+B.TXT", "A;B", "A\x01", "*.TXT",
                           "TAGSPIN.TX?", "..\\..\\..\\..\\X", ".TXT"}) {
    for (OpenMode mode : {OpenMode::kInput, OpenMode::kOutput, OpenMode::kAppend}) {
      EXPECT_EQ(errorOf([&] { files.openTextFile(1, name, mode); }), 64) << name;
    }
  }
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "B:TAGSPIN.TXT", OpenMode::kOutput); }), 68);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_TRUE(entriesOf(".").empty());
}

TEST_F(TextFileTest, ADirectoryNameIsNoFileToOpen) {
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "SUB\\", OpenMode::kOutput); }), 64);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "\\", OpenMode::kInput); }), 64);
}

TEST_F(TextFileTest, AMissingOrFileDirectoryInThePathFailsWith76) {
  writeFile("FILE.TXT", "x");
  for (OpenMode mode : {OpenMode::kInput, OpenMode::kOutput, OpenMode::kAppend}) {
    EXPECT_EQ(errorOf([&] { files.openTextFile(1, "MISSING\\X.TXT", mode); }), 76);
    // A plain file used as a directory counts as a missing path, 76, in each mode. Only a missing
    // last component, with its directories in order, gives 53, and only for Input, as the other
    // two modes create the file.
    EXPECT_EQ(errorOf([&] { files.openTextFile(1, "FILE.TXT\\X.TXT", mode); }), 76);
    EXPECT_EQ(errorOf([&] { files.openTextFile(1, "C:\\NOSUCHDI\\X.TXT", mode); }), 76);
  }
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "MISSING.TXT", OpenMode::kInput); }), 53);
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"FILE.TXT"});
}

TEST_F(TextFileTest, ADeepWorkingDirectoryDoesNotMakeNamesFail) {
  std::string deep;
  for (int i = 0; i < 20; ++i) {
    // Twenty names of 8 characters and 19 slashes make 179 characters, to which the path of the
    // temporary directory is added.
    deep += (i == 0 ? "" : "/") + std::string("DEEPDIRS");
  }
  std::filesystem::create_directories(deep);
  ASSERT_EQ(::chdir(deep.c_str()), 0);  // some 200 characters below the root
  writeFile("../UP.TXT", "up\r\n");
  FileTable deepFiles(posix);
  deepFiles.openTextFile(1, "TAGSPIN.SAY", OpenMode::kOutput);
  deepFiles.writeFileLine(1, "deep");
  deepFiles.closeFile(1);
  // The relative name is measured as given. Adding the working directory's path to it before the
  // length check would make even TAGSPIN.SAY fail here.
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "deep\r\n");
  deepFiles.openTextFile(1, "..\\UP.TXT", OpenMode::kInput);
  EXPECT_EQ(nextLine(deepFiles, 1), "up");
  deepFiles.closeFile(1);
  EXPECT_TRUE(deepFiles.fileIsPresent("TAGSPIN.SAY"));
  // A name from the root still counts the whole path.
  EXPECT_EQ(errorOf([&] {
              deepFiles.openTextFile(1, "C:" + dir.path() + "/" + deep + "/TAGSPIN.SAY",
                                     OpenMode::kInput);
            }),
            64);
}

TEST_F(TextFileTest, AReadOnlyFileRefusesOutputAndAppendEvenForRoot) {
  writeFile("TAGSPIN.SAY", "kept\r\n");
  // Root may open a file with mode 0444 for writing, so the 75 cannot rest on the host refusing
  // the open. The read-only state has to be taken from the mode bits.
  ASSERT_EQ(::chmod("TAGSPIN.SAY", 0444), 0);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.SAY", OpenMode::kOutput); }), 75);
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.SAY", OpenMode::kAppend); }), 75);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(readLines("TAGSPIN.SAY"), std::vector<std::string>{"kept"});
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "kept\r\n");
}

TEST_F(TextFileTest, ADirectoryInPlaceOfTheFileFailsWith75InEveryMode) {
  ASSERT_EQ(::mkdir("TAGSPIN.TXT", 0755), 0);
  for (OpenMode mode : {OpenMode::kInput, OpenMode::kOutput, OpenMode::kAppend}) {
    EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.TXT", mode); }), 75);
    EXPECT_FALSE(files.isOpen(1));
  }
  EXPECT_TRUE(std::filesystem::is_directory("TAGSPIN.TXT"));
}

TEST_F(TextFileTest, ADeviceIsOpenedAsItIs) {
  EXPECT_EQ(readLines("\\DEV\\NULL"), std::vector<std::string>{});
  // Output normally puts a new file in the place of the old one. For a device that would replace
  // /dev/null by a plain file, so it must be written directly; the last check confirms that the
  // device is still a character device.
  writeLines("C:/dev/null", OpenMode::kOutput, {"gone"});
  writeLines("\\dev\\null", OpenMode::kAppend, {"gone"});
  // The name opens without trouble but is not a plain file, so the search does not report it.
  EXPECT_EQ(files.findFileName("\\DEV\\NULL"), "");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// ---- Existence test and directory search ----

TEST_F(TextFileTest, FileIsPresentOnlyForAVisiblePlainFileOfThatExactName) {
  EXPECT_FALSE(files.fileIsPresent("TAGSPIN.CFG"));
  writeFile("TAGSPIN.CFG", "C:\\\r\n");
  EXPECT_TRUE(files.fileIsPresent("TAGSPIN.CFG"));
  // The search does find the file and gives TAGSPIN.CFG, but presence means that this result
  // equals the name as given. Lower case, a drive, a leading directory or a full path therefore
  // make the answer false although the file is there.
  EXPECT_FALSE(files.fileIsPresent("tagspin.cfg"));
  EXPECT_FALSE(files.fileIsPresent("C:TAGSPIN.CFG"));
  EXPECT_FALSE(files.fileIsPresent(".\\TAGSPIN.CFG"));
  EXPECT_FALSE(files.fileIsPresent("C:" + dir.path() + "/TAGSPIN.CFG"));
  ASSERT_EQ(::chmod("TAGSPIN.CFG", 0444), 0);
  EXPECT_TRUE(files.fileIsPresent("TAGSPIN.CFG"));  // read-only files count
}

TEST_F(TextFileTest, ALowerCaseHostFileIsPresentUnderItsCanonicalName) {
  writeFile("tagspin.lin", "3\r\n");
  EXPECT_TRUE(files.fileIsPresent("TAGSPIN.LIN"));
  EXPECT_EQ(files.findFileName("tagspin.lin"), "TAGSPIN.LIN");
}

struct HiddenCase {
  const char* what;
  std::function<void()> make;
};

TEST_F(TextFileTest, HiddenSystemDirectoryAndDeviceEntriesAreNotPresent) {
  // The hidden case uses 0x22, the hidden bit 0x2 together with another bit, so the marks must be
  // tested bit by bit and not by comparing the whole value.
  const HiddenCase cases[] = {
      {"hidden file",
       [] {
         writeFile("TAGSPIN.CFG", "x");
         setDosAttributes("TAGSPIN.CFG", "0x22");
       }},
      {"system file",
       [] {
         writeFile("TAGSPIN.CFG", "x");
         setDosAttributes("TAGSPIN.CFG", "0x4");
       }},
      {"directory", [] { ASSERT_EQ(::mkdir("TAGSPIN.CFG", 0755), 0); }},
      {"fifo", [] { ASSERT_EQ(::mkfifo("TAGSPIN.CFG", 0644), 0); }},
  };
  for (const HiddenCase& c : cases) {
    // Clears the entry of the case before, which mkdir and mkfifo would otherwise trip over. It
    // returns false without an error in the first round, when nothing is there yet, and it also
    // removes the empty directory.
    std::filesystem::remove("TAGSPIN.CFG");
    c.make();
    EXPECT_FALSE(files.fileIsPresent("TAGSPIN.CFG")) << c.what;
    EXPECT_EQ(files.findFileName("*.*"), "") << c.what;
  }
}

TEST_F(TextFileTest, FindFileNameGivesTheFirstMatchingPlainFileInUpperCase) {
  writeFile("c.dat", "");
  writeFile("b.txt", "");
  writeFile("README", "");
  writeFile("AB.TXT", "");
  writeFile("longername.txt", "");
  writeFile("HIDDEN.TXT", "");
  setDosAttributes("HIDDEN.TXT", "0x2");
  // A.TXT would be the first match of *.TXT and the only one-letter match before B.TXT. Being a
  // directory it is passed over, which gives AB.TXT and B.TXT below.
  ASSERT_EQ(::mkdir("A.TXT", 0755), 0);
  ASSERT_EQ(::mkdir("SUB", 0755), 0);
  writeFile("SUB/zz.log", "");

  EXPECT_EQ(files.findFileName("*.TXT"), "AB.TXT");
  EXPECT_EQ(files.findFileName("?.TXT"), "B.TXT");
  EXPECT_EQ(files.findFileName("??.TXT"), "AB.TXT");
  EXPECT_EQ(files.findFileName("*.d?t"), "C.DAT");
  // Without a dot the pattern's extension is blank, so * matches only names that have none, and
  // README is the one file of that kind. With *.* the extension is free and AB.TXT comes first.
  EXPECT_EQ(files.findFileName("*"), "README");
  EXPECT_EQ(files.findFileName("*.*"), "AB.TXT");
  // longername.txt has ten characters before its dot, so it is no short name and cannot be found
  // even by a pattern that fits its beginning.
  EXPECT_EQ(files.findFileName("LONGER*.*"), "");
  EXPECT_EQ(files.findFileName("H*.*"), "");
  EXPECT_EQ(files.findFileName("b.txt"), "B.TXT");
  EXPECT_EQ(files.findFileName("NONE.*"), "");
  // A pattern that ends at a directory means everything in it, and an empty pattern below means
  // everything in the working directory.
  EXPECT_EQ(files.findFileName("SUB\\"), "ZZ.LOG");
  EXPECT_EQ(files.findFileName("sub\\*.LOG"), "ZZ.LOG");
  EXPECT_EQ(files.findFileName("SUB\\..\\C.*"), "C.DAT");
  // A missing directory only means that nothing matches, while an open through it would raise 76.
  // A bad drive or a bad character still raises.
  EXPECT_EQ(files.findFileName("MISSING\\*.*"), "");
  EXPECT_EQ(files.findFileName(""), "AB.TXT");
  EXPECT_EQ(errorOf([&] { (void)files.findFileName("D:*.*"); }), 68);
  EXPECT_EQ(errorOf([&] { (void)files.findFileName("A;*.*"); }), 64);
}

// Without wildcards a pattern matches only a name equal in all eight and all three places.
TEST_F(TextFileTest, ASearchComparesEveryPlaceOfTheBaseNameAndTheExtension) {
  writeFile("abcdefgh.txt", "");
  writeFile("notes.txt", "");
  EXPECT_EQ(files.findFileName("ABCDEFGX.TXT"), "");
  // A shorter name is padded with blanks to eight places, so ABCDEFG differs from ABCDEFGH in the
  // last one. A question mark in that place accepts the H.
  EXPECT_EQ(files.findFileName("ABCDEFG.TXT"), "");
  EXPECT_EQ(files.findFileName("ABCDEFG?.TXT"), "ABCDEFGH.TXT");
  EXPECT_EQ(files.findFileName("ABCDEFGH.TXT"), "ABCDEFGH.TXT");
  EXPECT_EQ(files.findFileName("NOTES.TXX"), "");
  EXPECT_EQ(files.findFileName("NOTES.TX"), "");
  EXPECT_EQ(files.findFileName("NOTES.TX?"), "NOTES.TXT");
}

// The file of a failure, for the line that tells a person about it: the failure raised names
// the name as given, the host path as far as it was found and, for a line read, its number.
TEST_F(TextFileTest, AFailureNamesItsFileAndTheHostPathItMappedTo) {
  ASSERT_EQ(::mkdir("bbs", 0755), 0);
  writeFile("bbs/long.txt", "a\r\n" + std::string(40000, 'x') + "\r\n");
  writeFile("bbs/one.txt", "a\r\n");
  struct Case {
    const char* what;
    std::function<void()> call;
    int number;
    const char* name;
    const char* hostPath;
    std::uint64_t line;
  };
  // The cases build on one another and must run in this order. The too long line leaves slot 1
  // open on LONG.TXT, and the last case writes to that same slot. The host path shows how far the
  // lookup came: bbs was found in the host's spelling, while MISSING and what follows keep the
  // canonical one. A name that fails the check has no host path at all.
  const Case cases[] = {
      {"a missing directory",
       [&] { files.openTextFile(1, "C:BBS\\MISSING\\NEWS.TXT", OpenMode::kInput); }, 76,
       "C:BBS\\MISSING\\NEWS.TXT", "bbs/MISSING/NEWS.TXT", 0},
      {"a bad name", [&] { files.openTextFile(1, "A+B.TXT", OpenMode::kInput); }, 64, "A+B.TXT", "",
       0},
      {"a missing directory looked at",
       [&] { (void)files.hostEntryOf("C:BBS\\MISSING\\NEWS.TXT"); }, 76, "C:BBS\\MISSING\\NEWS.TXT",
       "bbs/MISSING/NEWS.TXT", 0},
      {"a line too long",
       [&] {
         files.openTextFile(1, "C:bbs\\LONG.TXT", OpenMode::kInput);
         nextLine(files, 1);
         nextLine(files, 1);
       },
       5, "C:bbs\\LONG.TXT", "bbs/long.txt", 2},
      {"no line left",
       [&] {
         files.openTextFile(2, "C:bbs\\ONE.TXT", OpenMode::kInput);
         nextLine(files, 2);
         nextLine(files, 2);
       },
       62, "C:bbs\\ONE.TXT", "bbs/one.txt", 2},
      {"a write to an Input file", [&] { files.writeFileLine(1, "x"); }, 54, "C:bbs\\LONG.TXT",
       "bbs/long.txt", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses a catch instead of errorOf because the file record inside the error is what is being
    // checked, not only its number.
    try {
      c.call();
      ADD_FAILURE() << "nothing raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_EQ(error.file().name, c.name);
      EXPECT_EQ(error.file().hostPath, c.hostPath);
      EXPECT_EQ(error.file().line, c.line);
    }
  }
  // A failed read leaves the slot open with its file, so it can still be named. Once the slot is
  // closed the record is empty.
  EXPECT_EQ(files.fileOf(1).name, "C:bbs\\LONG.TXT");
  files.closeAllFiles();
  EXPECT_EQ(files.fileOf(1).name, "");
}

// ---- Locks held by another process ----

struct LockCase {
  const char* what;
  LockKind lock;
  OpenMode mode;
  int expected;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class LockedElsewhere : public TextFileTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedElsewhere, RefusesWhatConflictsAndChangesNothing) {
  const LockCase& c = GetParam();
  writeFile("TAGSPIN.TXT", "held\r\n");
  // The lock must belong to another process: a process is never in conflict with its own record
  // locks, so one taken here would not be noticed.
  LockHolder holder("TAGSPIN.TXT", c.lock);
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.TXT", c.mode); }), c.expected);
  EXPECT_EQ(files.isOpen(1), c.expected == 0);
  if (c.expected == 0 && c.mode == OpenMode::kInput) {
    EXPECT_EQ(nextLine(files, 1), "held");
  }
  if (c.expected == 0 && c.mode != OpenMode::kInput) {
    files.writeFileLine(1, "new");
  }
  files.closeAllFiles();
  // A lock that does not conflict lets the write through, as if nobody held one.
  const bool written = c.expected == 0 && c.mode != OpenMode::kInput;
  // A refused open and an Input open leave the old text. A permitted Output leaves only the new
  // line, a permitted Append the old line and the new one.
  EXPECT_EQ(readFile("TAGSPIN.TXT"), !written                      ? "held\r\n"
                                     : c.mode == OpenMode::kOutput ? "new\r\n"
                                                                   : "held\r\nnew\r\n");
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"TAGSPIN.TXT"});
}

// Only a write lock, which only a process that may write the file can take, keeps a run off
// it; read locks and flock locks, which any reader can take, never do.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockedElsewhere,
    ::testing::Values(
        LockCase{"Input vs record write lock", LockKind::kPosixWrite, OpenMode::kInput, 70},
        LockCase{"Input vs record read lock", LockKind::kPosixRead, OpenMode::kInput, 0},
        LockCase{"Output vs record write lock", LockKind::kPosixWrite, OpenMode::kOutput, 70},
        LockCase{"Output vs record read lock", LockKind::kPosixRead, OpenMode::kOutput, 0},
        LockCase{"Append vs record write lock", LockKind::kPosixWrite, OpenMode::kAppend, 70},
        LockCase{"Append vs record read lock", LockKind::kPosixRead, OpenMode::kAppend, 0},
        LockCase{"Input vs OFD write lock", LockKind::kOfdWrite, OpenMode::kInput, 70},
        LockCase{"Input vs OFD read lock", LockKind::kOfdRead, OpenMode::kInput, 0},
        LockCase{"Output vs OFD write lock", LockKind::kOfdWrite, OpenMode::kOutput, 70},
        LockCase{"Output vs OFD read lock", LockKind::kOfdRead, OpenMode::kOutput, 0},
        LockCase{"Append vs OFD write lock", LockKind::kOfdWrite, OpenMode::kAppend, 70},
        LockCase{"Append vs OFD read lock", LockKind::kOfdRead, OpenMode::kAppend, 0},
        LockCase{"Input vs exclusive flock", LockKind::kFlockExclusive, OpenMode::kInput, 0},
        LockCase{"Input vs shared flock", LockKind::kFlockShared, OpenMode::kInput, 0},
        LockCase{"Output vs exclusive flock", LockKind::kFlockExclusive, OpenMode::kOutput, 0},
        LockCase{"Output vs shared flock", LockKind::kFlockShared, OpenMode::kOutput, 0},
        LockCase{"Append vs exclusive flock", LockKind::kFlockExclusive, OpenMode::kAppend, 0},
        LockCase{"Append vs shared flock", LockKind::kFlockShared, OpenMode::kAppend, 0}));

TEST_F(TextFileTest, ALockOnAnotherFileIsNoConflict) {
  writeFile("TAGSPIN.TXT", "free\r\n");
  writeFile("OTHER.TXT", "held\r\n");
  LockHolder holder("OTHER.TXT", LockKind::kFlockExclusive);
  ASSERT_TRUE(holder.locked());
  writeLines("TAGSPIN.TXT", OpenMode::kAppend, {"more"});
  EXPECT_EQ(readLines("TAGSPIN.TXT"), (std::vector<std::string>{"free", "more"}));
}

TEST_F(TextFileTest, OpeningTakesNoLockThatAnotherProcessWouldSee) {
  writeFile("TAGSPIN.TXT", "a\r\n");
  files.openTextFile(1, "TAGSPIN.TXT", OpenMode::kInput);
  files.openTextFile(2, "OTHER.TXT", OpenMode::kAppend);
  files.openTextFile(3, "SAY.TXT", OpenMode::kOutput);
  for (const char* path : {"TAGSPIN.TXT", "OTHER.TXT"}) {
    // A write lock is refused by any record lock another process holds on those bytes, read or
    // write, so getting it proves that the open files carry neither. The holder goes at the end of
    // each round, before the next path is tried.
    LockHolder writer(path, LockKind::kOfdWrite);
    EXPECT_TRUE(writer.locked()) << path;
  }
  LockHolder flocker("TAGSPIN.TXT", LockKind::kFlockExclusive);
  EXPECT_TRUE(flocker.locked());
}

// ---- A full disk: a file size limit in a child process ----

// Runs body in a child whose files may grow to limit bytes, a write beyond them failing as on
// a full disk; gives the text the body returned.
std::string withFileSizeLimit(rlim_t limit, const std::function<std::string()>& body) {
  // The limit applies to a whole process, so it is set in a child to keep it off the other tests.
  // Changes the child makes in memory, its open slots among them, do not come back, which is why
  // the bodies report through text and only the files are checked afterwards.
  return testing::textFromChild(body, {.fileSizeLimit = limit});
}

TEST_F(TextFileTest, AFullDiskAtCloseFailsWith61AndKeepsTheOldFileWhole) {
  writeFile("TAGSPIN.SAY", hundredLines());
  std::string report = withFileSizeLimit(100, [&] {
    files.openTextFile(1, "TAGSPIN.SAY", OpenMode::kOutput);
    // The line has 202 bytes with CR LF against a limit of 100. The write itself raises nothing
    // because the bytes are still held in the table; the failure comes when closing hands them
    // over, and the slot is free even so.
    files.writeFileLine(1, std::string(200, 'n'));
    int closing = errorOf([&] { files.closeFile(1); });
    return "close " + std::to_string(closing) + (files.isOpen(1) ? " open" : " free");
  });
  EXPECT_EQ(report, "close 61 free");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), hundredLines());
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"TAGSPIN.SAY"});
}

TEST_F(TextFileTest, AFullDiskDuringAWriteFreesTheSlotAndKeepsTheOldFileWhole) {
  writeFile("TAGSPIN.SAY", "old\r\n");
  std::string report = withFileSizeLimit(1000, [&] {
    files.openTextFile(1, "TAGSPIN.SAY", OpenMode::kOutput);
    // Too long to be held back, so the failure comes from the write. A full disk frees the slot at
    // once and gives up the new content, and the closing after it has nothing left to do and
    // returns 0.
    int writing = errorOf([&] { files.writeFileLine(1, std::string(70000, 'n')); });
    bool open = files.isOpen(1);
    int closing = errorOf([&] { files.closeAllFiles(); });
    return "write " + std::to_string(writing) + (open ? " open" : " free") + " close " +
           std::to_string(closing);
  });
  EXPECT_EQ(report, "write 61 free close 0");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "old\r\n");
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"TAGSPIN.SAY"});
}

TEST_F(TextFileTest, AFullDiskForANewOutputFileLeavesNoFileBehind) {
  std::string report = withFileSizeLimit(10, [&] {
    files.openTextFile(1, "NEW.SAY", OpenMode::kOutput);
    // 52 bytes against a limit of 10. Since the name did not exist before, the failure must leave
    // no entry at all, not an empty or partial file.
    files.writeFileLine(1, std::string(50, 'n'));
    return "close " + std::to_string(errorOf([&] { files.closeFile(1); }));
  });
  EXPECT_EQ(report, "close 61");
  EXPECT_TRUE(entriesOf(".").empty());
}

// A full disk takes part of what is appended; that part goes again, so the next record does
// not begin inside a broken one.
TEST_F(TextFileTest, AFullDiskWhileAppendingLeavesNoPartOfTheFailedWrite) {
  writeFile("ERROR.LOG", "0123456789");
  std::string report = withFileSizeLimit(20, [&] {
    files.openTextFile(6, "ERROR.LOG", OpenMode::kAppend);
    // The file has 10 bytes and the record 32, so with a limit of 20 only 10 bytes of the record
    // fit. Those must be cut off again to bring the file back to its 10 bytes.
    files.writeFileLine(6, std::string(30, 'a'));
    int closing = errorOf([&] { files.closeFile(6); });
    return "close " + std::to_string(closing) + (files.isOpen(6) ? " open" : " free");
  });
  EXPECT_EQ(report, "close 61 free");
  EXPECT_EQ(readFile("ERROR.LOG"), "0123456789");
}

// A full disk while a record goes over the end-of-file byte: the bytes it wrote over come back.
TEST_F(TextFileTest, AFullDiskWhileAppendingOverAnEndOfFileBytePutsTheOldBytesBack) {
  writeFile("ERROR.LOG",
            "abc\x1A"
            "defghij");
  // The limit equals the file's 11 bytes. The record has 37 bytes and starts at the mark, offset
  // 3, so 8 of them can overwrite old bytes before the write fails. Cutting the file would not
  // help here; the old bytes have to be written back.
  std::string report = withFileSizeLimit(11, [&] {
    files.openTextFile(6, "ERROR.LOG", OpenMode::kAppend);
    files.writeFileLine(6, "*** Kelvor *** Execution error # 53");
    return "close " + std::to_string(errorOf([&] { files.closeFile(6); }));
  });
  EXPECT_EQ(report, "close 61");
  EXPECT_EQ(readFile("ERROR.LOG"),
            "abc\x1A"
            "defghij");
}

// ---- Device conditions the host cannot produce, injected ----

enum class Stage {
  kOpen,   // the open fails
  kRead,   // the first read of an Input file fails
  kWrite,  // a write that reaches the host before closing fails
  kClose,  // handing the last bytes over, or the close itself, fails
};

struct FaultCase {
  const char* what;
  Operation operation;
  host::Errno error;
  OpenMode mode;
  Stage stage;
  int expected;
  // Whether the slot is still open after the failure. In the table it is kept for a failed read
  // and for a write that fails for another reason than lack of room; a failed open, a failed close
  // and a full disk or quota, 61, leave it free.
  bool slotKept;
  const char* contentAfter;  // the file once everything is closed
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class InjectedFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  // Built in this order because each member refers to the one before it: the wrapper to the real
  // file system, the table to the wrapper.
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty{posix};
  FileTable files{faulty};
};

TEST_P(InjectedFault, RaisesItsNumberAndLeavesWhatTheFailureTableSays) {
  const FaultCase& c = GetParam();
  writeFile("F.TXT", "old\r\n");
  // Set before the open, so a fault on an operation the open itself performs fires there. The
  // others stay waiting until the stage that reaches their operation.
  faulty.inject(Fault{c.operation, "F.TXT", c.error});
  int raised = 0;
  if (c.stage == Stage::kOpen) {
    raised = errorOf([&] { files.openTextFile(1, "F.TXT", c.mode); });
  } else {
    files.openTextFile(1, "F.TXT", c.mode);
    switch (c.stage) {
      case Stage::kRead:
        raised = errorOf([&] { nextLine(files, 1); });
        break;
      case Stage::kWrite:
        // Long enough to go to the host during the write. The short line of the closing stage
        // stays in the table, so the same write fault appears there only when the file is closed.
        raised = errorOf([&] { files.writeFileLine(1, std::string(70000, 'w')); });
        break;
      default:
        files.writeFileLine(1, "new");
        raised = errorOf([&] { files.closeFile(1); });
        break;
    }
  }
  EXPECT_EQ(raised, c.expected);
  EXPECT_EQ(files.isOpen(1), c.slotKept);
  // The fault is lifted before the last closing, so what follows shows what the failure left
  // behind. A slot kept after a failed write closes with 0, yet F.TXT must still hold its old
  // text: closing may not put incomplete content in place.
  faulty.clear();
  EXPECT_EQ(errorOf([&] { files.closeAllFiles(); }), 0);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(readFile("F.TXT"), c.contentAfter);
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"F.TXT"});
}

// The number depends on the operation as well as on the host's error. EIO is 57 on an open or a
// read but 25 on a write or a close, and EINVAL on an open gives 53, 67 or 75 for Input, Output
// and Append. In the last row the content differs: an Append writes into the file itself, so a
// close that fails afterwards does not take the line back, while a failed Output close leaves the
// old file.
INSTANTIATE_TEST_SUITE_P(
    Cases, InjectedFault,
    ::testing::Values(FaultCase{"not ready on open", Operation::kOpenInput, ENOMEDIUM,
                                OpenMode::kInput, Stage::kOpen, 71, false, "old\r\n"},
                      FaultCase{"unknown medium on open", Operation::kOpenOutput, EMEDIUMTYPE,
                                OpenMode::kOutput, Stage::kOpen, 72, false, "old\r\n"},
                      FaultCase{"device failure on open", Operation::kOpenUpdate, EIO,
                                OpenMode::kAppend, Stage::kOpen, 57, false, "old\r\n"},
                      FaultCase{"write-protected on open", Operation::kOpenOutput, EROFS,
                                OpenMode::kOutput, Stage::kOpen, 70, false, "old\r\n"},
                      FaultCase{"write-protected on Append", Operation::kOpenUpdate, EROFS,
                                OpenMode::kAppend, Stage::kOpen, 70, false, "old\r\n"},
                      FaultCase{"too many open files", Operation::kOpenInput, EMFILE,
                                OpenMode::kInput, Stage::kOpen, 67, false, "old\r\n"},
                      FaultCase{"system file table full", Operation::kOpenOutput, ENFILE,
                                OpenMode::kOutput, Stage::kOpen, 67, false, "old\r\n"},
                      FaultCase{"unknown unit", Operation::kOpenInput, ENXIO, OpenMode::kInput,
                                Stage::kOpen, 68, false, "old\r\n"},
                      FaultCase{"no memory for the open", Operation::kOpenInput, ENOMEM,
                                OpenMode::kInput, Stage::kOpen, 7, false, "old\r\n"},
                      FaultCase{"other refusal, Input", Operation::kOpenInput, EINVAL,
                                OpenMode::kInput, Stage::kOpen, 53, false, "old\r\n"},
                      FaultCase{"other refusal, Output", Operation::kOpenOutput, EINVAL,
                                OpenMode::kOutput, Stage::kOpen, 67, false, "old\r\n"},
                      FaultCase{"other refusal, Append", Operation::kOpenUpdate, EINVAL,
                                OpenMode::kAppend, Stage::kOpen, 75, false, "old\r\n"},
                      FaultCase{"Append cannot look for the end-of-file byte", Operation::kRead,
                                EIO, OpenMode::kAppend, Stage::kOpen, 57, false, "old\r\n"},
                      FaultCase{"device failure on read", Operation::kRead, EIO, OpenMode::kInput,
                                Stage::kRead, 57, true, "old\r\n"},
                      FaultCase{"not ready on read", Operation::kRead, ENOMEDIUM, OpenMode::kInput,
                                Stage::kRead, 71, true, "old\r\n"},
                      FaultCase{"lock violation on read", Operation::kRead, EAGAIN,
                                OpenMode::kInput, Stage::kRead, 70, true, "old\r\n"},
                      FaultCase{"refused read", Operation::kRead, EACCES, OpenMode::kInput,
                                Stage::kRead, 75, true, "old\r\n"},
                      FaultCase{"write fault, Output", Operation::kWrite, EIO, OpenMode::kOutput,
                                Stage::kWrite, 25, true, "old\r\n"},
                      FaultCase{"write fault, Append", Operation::kWrite, EIO, OpenMode::kAppend,
                                Stage::kWrite, 25, true, "old\r\n"},
                      FaultCase{"unknown medium on write", Operation::kWrite, EMEDIUMTYPE,
                                OpenMode::kOutput, Stage::kWrite, 72, true, "old\r\n"},
                      FaultCase{"reader of a FIFO gone on write", Operation::kWrite, EPIPE,
                                OpenMode::kOutput, Stage::kWrite, 68, true, "old\r\n"},
                      FaultCase{"disk full on write", Operation::kWrite, ENOSPC, OpenMode::kOutput,
                                Stage::kWrite, 61, false, "old\r\n"},
                      FaultCase{"quota on write, Append", Operation::kWrite, EDQUOT,
                                OpenMode::kAppend, Stage::kWrite, 61, false, "old\r\n"},
                      FaultCase{"write fault at close, Output", Operation::kWrite, EIO,
                                OpenMode::kOutput, Stage::kClose, 25, false, "old\r\n"},
                      FaultCase{"close refused, Output", Operation::kClose, EIO, OpenMode::kOutput,
                                Stage::kClose, 25, false, "old\r\n"},
                      FaultCase{"lock violation at close, Output", Operation::kClose, EAGAIN,
                                OpenMode::kOutput, Stage::kClose, 70, false, "old\r\n"},
                      FaultCase{"refused close, Output", Operation::kClose, EACCES,
                                OpenMode::kOutput, Stage::kClose, 75, false, "old\r\n"},
                      FaultCase{"write fault at close, Append", Operation::kWrite, EIO,
                                OpenMode::kAppend, Stage::kClose, 25, false, "old\r\n"},
                      FaultCase{"close refused after the bytes went in, Append", Operation::kClose,
                                EROFS, OpenMode::kAppend, Stage::kClose, 70, false,
                                "old\r\nnew\r\n"}));

TEST(InjectedFaultCreation, AFailedAppendOpenLeavesTheFileItCreatedEmpty) {
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty(posix);
  FileTable files(faulty);
  // Append reads the tail to look for an end-of-file byte, and this happens after the missing file
  // was created. The failing read therefore raises 71 and frees the slot, but the new empty file
  // stays.
  faulty.inject(Fault{Operation::kRead, "ERROR.LOG", ENOMEDIUM});
  EXPECT_EQ(errorOf([&] { files.openTextFile(6, "ERROR.LOG", OpenMode::kAppend); }), 71);
  EXPECT_FALSE(files.isOpen(6));
  EXPECT_TRUE(exists("ERROR.LOG"));
  EXPECT_EQ(readFile("ERROR.LOG"), "");
}

TEST(InjectedFaultLookup, AFailingDirectoryLookupIsADeviceFailure) {
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty(posix);
  FileTable files(faulty);
  // The lower-case spelling matters: there is no entry named exactly TAGSPIN.TXT, so the directory
  // has to be listed, and the listing is what fails. It must give 57 and not 53, as the file was
  // never shown to be missing.
  writeFile("tagspin.txt", "a\r\n");
  faulty.inject(Fault{Operation::kListDirectory, "", EIO});
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.TXT", OpenMode::kInput); }), 57);
  faulty.clear();
  faulty.inject(Fault{Operation::kLook, "TAGSPIN.TXT", ENOMEDIUM});
  EXPECT_EQ(errorOf([&] { files.openTextFile(1, "TAGSPIN.TXT", OpenMode::kOutput); }), 71);
  EXPECT_FALSE(files.isOpen(1));
}

// A disk that fails while it is searched gives no answer: the search raises the failure
// instead of calling the file absent. A missing directory still only means no match.
TEST(InjectedFaultLookup, ADeviceFailureWhileSearchingFailsTheSearch) {
  struct Case {
    const char* what;
    const char* name;
    Fault fault;
    int expected;
  };
  const Case cases[] = {
      {"entry not ready", "TAGSPIN.CFG", {Operation::kLook, "TAGSPIN.CFG", ENOMEDIUM}, 71},
      {"entry on an unknown medium",
       "TAGSPIN.CFG",
       {Operation::kLook, "TAGSPIN.CFG", EMEDIUMTYPE},
       72},
      {"directory unreadable", "*.CFG", {Operation::kListDirectory, "", EIO}, 57},
      {"directory of the pattern not ready", "SUB\\*.*", {Operation::kLook, "SUB", ENOMEDIUM}, 71},
  };
  for (const Case& c : cases) {
    // A new directory, wrapper and table for each case, so that neither a fault nor anything a
    // table remembers from an earlier lookup reaches the next one.
    TempDir dir;
    host::PosixFileSystem posix;
    testing::FaultFileSystem faulty(posix);
    FileTable files(faulty);
    writeFile("TAGSPIN.CFG", "C:\\\r\n");
    ASSERT_EQ(::mkdir("SUB", 0755), 0);
    faulty.inject(c.fault);
    // The presence test gets its answer from the search, so it must pass the failure on instead of
    // answering false.
    EXPECT_EQ(errorOf([&] { (void)files.fileIsPresent(c.name); }), c.expected) << c.what;
    EXPECT_EQ(errorOf([&] { (void)files.findFileName(c.name); }), c.expected) << c.what;
  }
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty(posix);
  FileTable files(faulty);
  // ENOENT from the listing is the exception: a directory that is gone holds no match. The outer
  // check shows that nothing was raised, the inner one that the answer was no.
  faulty.inject(Fault{Operation::kListDirectory, "", ENOENT});
  EXPECT_EQ(errorOf([&] { EXPECT_FALSE(files.fileIsPresent("TAGSPIN.LIN")); }), 0);
  EXPECT_EQ(errorOf([&] { EXPECT_EQ(files.findFileName("MISSING\\*.*"), ""); }), 0);
}

// An Input open of a name whose directories and file the host keeps in lower case lists each
// directory on the way once: the working directory (for srv), srv (for tags) and srv/tags (for
// tagspin.txt), whether it is the only open file or another is open beside it.
TEST(ListingsOfAnOpen, ListEachDirectoryOnTheWayOnce) {
  for (const bool besideAnother : {false, true}) {
    TempDir dir;
    host::PosixFileSystem posix;
    testing::FaultFileSystem counting(posix);
    FileTable files(counting);
    std::filesystem::create_directories("srv/tags");
    writeFile("srv/tags/tagspin.txt", "lower\r\n");
    if (besideAnother) files.openTextFile(2, "OTHER.TXT", OpenMode::kOutput);
    // Taken after the other file is open, so the listings made for that open are not counted. With
    // a second file open the new one must also be compared with it, and that may not cost a
    // further listing.
    const int before = counting.calls(Operation::kListDirectory);
    files.openTextFile(1, "SRV\\TAGS\\TAGSPIN.TXT", OpenMode::kInput);
    EXPECT_EQ(counting.calls(Operation::kListDirectory) - before, 3) << besideAnother;
    EXPECT_EQ(nextLine(files, 1), "lower");
  }
}

TEST(InjectedFaultCloseAll, ClosesEveryFileAndRaisesTheFirstFailure) {
  TempDir dir;
  host::PosixFileSystem posix;
  testing::FaultFileSystem faulty(posix);
  FileTable files(faulty);
  // Both closings fail with different errors, EIO giving 25 and EROFS another number, so the
  // result tells which failure was raised. It must be that of slot 1, and slot 3 has to be closed
  // in spite of both.
  faulty.inject(Fault{Operation::kClose, "ONE.TXT", EIO});
  faulty.inject(Fault{Operation::kClose, "TWO.TXT", EROFS});
  files.openTextFile(1, "ONE.TXT", OpenMode::kOutput);
  files.openTextFile(2, "TWO.TXT", OpenMode::kOutput);
  files.openTextFile(3, "THREE.TXT", OpenMode::kOutput);
  for (int slot : {1, 2, 3}) files.writeFileLine(slot, "x");
  EXPECT_EQ(errorOf([&] { files.closeAllFiles(); }), 25);
  EXPECT_FALSE(files.isOpen(1) || files.isOpen(2) || files.isOpen(3));
  // The two failed files were new and leave no entry, while THREE.TXT went in place after them
  // with its line complete.
  EXPECT_EQ(entriesOf("."), std::set<std::string>{"THREE.TXT"});
  EXPECT_EQ(readFile("THREE.TXT"), "x\r\n");
}

}  // namespace
}  // namespace tagspin
