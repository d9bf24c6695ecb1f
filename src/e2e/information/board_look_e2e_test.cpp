// The real program asked to look at a board (--peek, --check): what it prints, its exit status,
// and that it changes nothing (every entry's bytes, modes, owners, times and extended attributes
// as they were) and draws nothing on a terminal.
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_support/directory_state.h"
#include "test_support/files.h"
#include "test_support/lines_at_terminal.h"
#include "test_support/user_namespace.h"

namespace tagspin {
namespace {

using testing::directoryState;
using testing::drivePath;
using testing::kNobody;
using testing::LinesAtTerminal;
using testing::readFile;
using testing::runForLinesAtTerminal;
using testing::RunResult;
using testing::runTagspin;
using testing::TempDir;
using testing::writeFile;

// Lines end in CR LF and the third is empty, so a position of 3 exercises the empty-line case and
// 4 is the last line. It also serves the other tests as a trail text file with nothing wrong in
// it.
constexpr char kFourLines[] = "one\r\ntwo\r\n\r\nfour\r\n";

// Looks with the arguments and checks that nothing in the directory changed.
RunResult lookTouchingNothing(const TempDir& dir, const std::vector<std::string>& arguments,
                              const testing::RunOptions& options = {}) {
  // The state has to be taken after the test has made its board and before the program starts, so
  // callers finish their writes, modes and owners first. Anything created by the look, such as an
  // error log, shows up as a difference.
  const std::string before = directoryState(dir.path());
  RunResult result = runTagspin(dir.path(), arguments, options);
  // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and the caller
  // still wants the result to compare output and status.
  EXPECT_EQ(directoryState(dir.path()), before) << "the look changed the board";
  return result;
}

struct PeekCase {
  const char* name;
  const char* trail;
  const char* position;  // nullptr: no position file
  // The whole of standard output: the line number, a tab, the line without its CR, and a line
  // feed.
  const char* peeked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const PeekCase& c, std::ostream* os) { *os << c.name; }

class Peek : public ::testing::TestWithParam<PeekCase> {};

// The number and the line, and then the run hands out exactly that line.
TEST_P(Peek, PrintsTheLineTheNextRunHandsOut) {
  const PeekCase& c = GetParam();
  // The tests use relative names, in writeFile and in direct system calls alike, so the TempDir
  // must exist before the first file is written.
  TempDir dir;
  writeFile("TAGSPIN.TXT", c.trail);
  // A null position and an empty string differ: null leaves the file out, while "" would make an
  // empty file, which is a failure tested in PeekFails.
  if (c.position != nullptr) writeFile("TAGSPIN.LIN", c.position);
  const RunResult peeked = lookTouchingNothing(dir, {"--peek"});
  EXPECT_EQ(peeked.status, 0) << peeked.errors;
  EXPECT_EQ(peeked.output, c.peeked);
  EXPECT_EQ(peeked.errors, "");
  // The peek comes first because the run moves the position on; the comparison holds only while
  // nothing else runs between the two.
  const RunResult run = runTagspin(dir.path());
  // Fatal, because the say file read below means nothing after a failed run.
  ASSERT_EQ(run.status, 0) << run.errors;
  // Cuts at the first tab, so tabs inside the tagline survive. For "2\ttwo\n" the tab is at 1 and
  // the rest is "two\n"; dropping its last byte and adding CR LF gives "two\r\n", as the say file
  // holds it. For "0\t\n" the expected say file is just CR LF.
  const std::string line = peeked.output.substr(peeked.output.find('\t') + 1);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), line.substr(0, line.size() - 1) + "\r\n");
}

// The printed number is that of the line found, not the one stored: 3 meets the empty line and
// prints 2, 9 is past the end and prints 4, and 0, -2 and 1.9 all print 1, so a fraction is not
// rounded up. A lone CR ends a line as well. With no line that has text the number is 0.
// GoogleTest needs the case names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Positions, Peek,
    ::testing::Values(PeekCase{"NoPositionFile", kFourLines, nullptr, "1\tone\n"},
                      PeekCase{"SecondLine", kFourLines, "2\r\n", "2\ttwo\n"},
                      PeekCase{"EmptyLineGivesTheOneBefore", kFourLines, "3\r\n", "2\ttwo\n"},
                      PeekCase{"LastLine", kFourLines, "4\r\n", "4\tfour\n"},
                      PeekCase{"BeyondTheEnd", kFourLines, "9\r\n", "4\tfour\n"},
                      PeekCase{"Zero", kFourLines, "0\r\n", "1\tone\n"},
                      PeekCase{"Negative", kFourLines, "-2\r\n", "1\tone\n"},
                      PeekCase{"JustBelowTwo", kFourLines, "1.9\r\n", "1\tone\n"},
                      PeekCase{"Two", kFourLines, "2\r\n", "2\ttwo\n"},
                      PeekCase{"LoneCarriageReturns", "a\rb\rc\r", "2\r\n", "2\tb\n"},
                      PeekCase{"EmptyFile", "", nullptr, "0\t\n"},
                      PeekCase{"OnlyEmptyLines", "\r\n\r\n", "2\r\n", "0\t\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Peek and run in turn round the file, the walk's notes beside the position file in use (the
// trail text file changed more than a second before, so runs note their walks): each peek names
// the line the run then hands out.
TEST(PeekAndRun, EveryPeekIsTheLineOfTheRunAfterIt) {
  TempDir dir;
  // The text is written once, before the wait. Writing it again inside the loop would make it
  // fresh again and keep the runs from noting their walks.
  writeFile("TAGSPIN.TXT", testing::numberedTrailText(3));
  ::sleep(2);
  // Five rounds over three lines: the first starts without a position file, the fourth shows the
  // wrap from the last line to the first, and the fifth shows that counting goes on after the
  // wrap.
  const char* expected[] = {"1\tLINE 0000001\n", "2\tLINE 0000002\n", "3\tLINE 0000003\n",
                            "1\tLINE 0000001\n", "2\tLINE 0000002\n"};
  bool noted = false;
  for (const char* line : expected) {
    const RunResult peeked = lookTouchingNothing(dir, {"--peek"});
    EXPECT_EQ(peeked.output, line);
    ASSERT_EQ(runTagspin(dir.path()).status, 0);
    EXPECT_EQ(readFile("TAGSPIN.SAY"), std::string(line + 2, 12) + "\r\n");
    char note[1024];
    // getxattr gives -1 when the attribute is missing or not supported, so only a note with
    // content counts. One note in any round is enough, and once it is found the call is no longer
    // made.
    noted = noted || ::getxattr("TAGSPIN.LIN", "user.tagspin.walk", note, sizeof note) > 0;
  }
  // Comes after the loop, so the peeks and runs have been compared even where no notes can be
  // kept; the skip reports that the path with notes was not exercised.
  if (!noted) GTEST_SKIP() << "this file system keeps no notes beside the position file";
}

// The base name after --peek and the prefix of TAGSPIN.CFG, as a run takes them.
TEST(PeekNames, TakesTheBaseNameAndThePrefixAsARun) {
  TempDir dir;
  ASSERT_EQ(::mkdir("TAGS", 0755), 0);
  writeFile("TAGS/NEWS.TXT", "news one\r\nnews two\r\n");
  // A decoy with other text. Ignoring both the name and the prefix would print "nor this", and
  // taking just one of them would look for a file that does not exist.
  writeFile("TAGSPIN.TXT", "not this\r\nnor this\r\n");
  writeFile("TAGSPIN.CFG", drivePath(dir.path() + "/TAGS") + "\r\n");
  // The position file lies in the working directory, not under TAGS, and its 2 selects the second
  // line of NEWS.TXT.
  writeFile("TAGSPIN.LIN", "2\r\n");
  // The argument is a slash, one character, and then the base name, here NEWS.
  const RunResult peeked = lookTouchingNothing(dir, {"--peek", "/xNEWS"});
  EXPECT_EQ(peeked.status, 0) << peeked.errors;
  EXPECT_EQ(peeked.output, "2\tnews two\n");
}

// A line that holds line feeds is printed as the say file gets it, with the run's warning.
TEST(PeekWarnings, ALineWithLineFeedsIsWarnedOfAsARunDoes) {
  TempDir dir;
  // There is no CR, so the whole file is one line of four bytes, "a\nb\n", with two line feeds in
  // it.
  writeFile("TAGSPIN.TXT", "a\nb\n");
  const RunResult peeked = lookTouchingNothing(dir, {"--peek"});
  EXPECT_EQ(peeked.status, 0);
  // The last line feed is the one peek adds after the line; the two before it belong to the line
  // itself.
  EXPECT_EQ(peeked.output, "1\ta\nb\n\n");
  const char* warning =
      "tagspin: TAGSPIN.TXT: warning: the line handed out holds 2 line feeds: the file has Unix "
      "line ends, and its lines run together into one; convert it with unix2dos -f (Debian "
      "package dos2unix)\n";
  // A warning is not a failure: the status stays 0, and the text goes to standard error so that
  // standard output holds the line alone.
  EXPECT_EQ(peeked.errors, warning);
  // The run hands out the same line and says the same.
  const RunResult run = runTagspin(dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, warning);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "a\nb\n\r\n");
}

struct PeekFailure {
  const char* name;
  std::vector<std::string> arguments;
  // Null leaves out the trail text file too, so the board is an empty directory.
  const char* position;  // nullptr: none
  const char* errors;
};

void PrintTo(const PeekFailure& c, std::ostream* os) { *os << c.name; }

class PeekFails : public ::testing::TestWithParam<PeekFailure> {};

// What would fail the run is told as the run tells it, status 1, nothing logged.
TEST_P(PeekFails, WithTheRunsLineOnStandardError) {
  const PeekFailure& c = GetParam();
  TempDir dir;
  // SlashLast also runs with no files at all, yet its expected message is about the command line,
  // so a bad argument is reported ahead of a missing trail text file.
  if (c.position != nullptr) {
    writeFile("TAGSPIN.TXT", kFourLines);
    writeFile("TAGSPIN.LIN", c.position);
  }
  std::vector<std::string> arguments = {"--peek"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const RunResult peeked = lookTouchingNothing(dir, arguments);
  EXPECT_EQ(peeked.status, 1);
  // Standard output stays empty on failure, so a caller reading it does not take an error for a
  // tagline. That nothing is logged follows from the state comparison, which would show a new
  // ERROR.LOG.
  EXPECT_EQ(peeked.output, "");
  EXPECT_EQ(peeked.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PeekFails,
    ::testing::Values(
        PeekFailure{"NoTrailTextFile",
                    {},
                    nullptr,
                    "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: "
                    "File NOT found)\n"},
        PeekFailure{"EmptyPositionFile",
                    {},
                    "",
                    "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): no line to read (the file is empty, "
                    "or 0x1A comes first) (error 62: Input past end of file)\n"},
        PeekFailure{"SlashLast",
                    {"/"},
                    nullptr,
                    "tagspin: command line \"/\": the \"/\" must be followed by one character "
                    "and the base name (error 5: Illegal function call)\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// At a terminal: the line alone, with stand-ins for the bytes that would act on the terminal;
// no question, no cursor movement, the modes as they were.
TEST(PeekAtATerminal, WritesOnlyTheLineAndLeavesTheTerminalAsItWas) {
  TempDir dir;
  // The line starts with an escape sequence that would clear the screen if it reached the terminal
  // unchanged.
  writeFile("TAGSPIN.TXT", "\x1b[2Jboom\r\ntwo\r\n");
  // Taken by hand, because this run goes through the terminal helper and not through
  // lookTouchingNothing.
  const std::string state = directoryState(dir.path());
  const LinesAtTerminal peek = runForLinesAtTerminal(dir.path(), {"--peek"});
  ASSERT_EQ(peek.status, 0);
  // The ESC byte alone becomes "?"; the rest of the sequence is harmless text without it and is
  // printed as it is. The line ends in CR LF because a terminal in its usual mode turns a line
  // feed into both.
  EXPECT_EQ(peek.output, "1\t?[2Jboom\r\n");
  EXPECT_EQ(directoryState(dir.path()), state);
}

TEST(PeekOutput, ThatCannotBeWrittenIsAFailure) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", kFourLines);
  // Writing to /dev/full fails with ENOSPC, which stands for a full disk behind a redirection. The
  // shell starts in the working directory, where the TempDir's board is.
  const std::string command = std::string(TAGSPIN_BINARY) + " --peek >/dev/full";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, not an exit status, and WEXITSTATUS has a meaning only after
  // a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

struct CheckCase {
  const char* name;
  // A function rather than file contents, since some boards need directories, modes or links. It
  // returns void so that ASSERT macros can be used inside; a failed one leaves the function, not
  // the test that called it.
  std::function<void()> board;  // makes the board in the working directory
  std::vector<std::string> arguments;
  // The exact text also settles the expected exit status: 0 for "no problem found\n", 1 for
  // anything else.
  const char* found;  // every line, or "no problem found\n"
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, PrintsEachProblemWithItsFixAndTouchesNothing) {
  const CheckCase& c = GetParam();
  TempDir dir;
  // Must follow the TempDir, whose directory it fills, and come before the look, which records the
  // state to compare with.
  c.board();
  std::vector<std::string> arguments = {"--check"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const RunResult checked = lookTouchingNothing(dir, arguments);
  EXPECT_EQ(checked.output, c.found);
  // Problems found are the result of a check and go to standard output, unlike the failures of a
  // peek, which go to standard error.
  EXPECT_EQ(checked.errors, "");
  // The std::string is needed: comparing two char pointers with == would compare addresses, not
  // text.
  EXPECT_EQ(checked.status, std::string(c.found) == "no problem found\n" ? 0 : 1);
}

void trail(const std::string& bytes) { writeFile("TAGSPIN.TXT", bytes); }

INSTANTIATE_TEST_SUITE_P(
    Boards, Check,
    ::testing::Values(
        CheckCase{"Ready", [] { trail(kFourLines); }, {}, "no problem found\n"},
        CheckCase{"ReadyWithBaseNameAndPrefix",
                  [] {
                    ASSERT_EQ(::mkdir("TAGS", 0755), 0);
                    writeFile("TAGS/NEWS.TXT", "news\r\n");
                    writeFile("TAGSPIN.CFG", "C:TAGS\\\r\n");
                  },
                  {"/xNEWS"},
                  "no problem found\n"},
        CheckCase{"NoTrailTextFile",
                  [] {},
                  {},
                  "TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT "
                  "found); make it: one tagline a line, converted with unix2dos -f\n"},
        CheckCase{"UnixLineEnds",
                  [] { trail("a\nb\nc\n"); },
                  {},
                  "TAGSPIN.TXT (./TAGSPIN.TXT): 3 lines end in LF alone and run together with "
                  "the next: the file has Unix line ends; convert it with unix2dos -f (Debian "
                  "package dos2unix)\n"},
        CheckCase{"LinesAppendedWithEcho",
                  [] { trail("a\r\nb\r\nc\n"); },
                  {},
                  "TAGSPIN.TXT (./TAGSPIN.TXT): 1 line ends in LF alone and runs together with "
                  "the next: the file has Unix line ends; convert it with unix2dos -f (Debian "
                  "package dos2unix)\n"},
        CheckCase{"LongestLine",
                  [] { trail("a\r\n" + std::string(32766, 'x') + "\r\n"); },
                  {},
                  "no problem found\n"},
        CheckCase{"LineOneByteTooLong",
                  [] { trail("a\r\n" + std::string(32767, 'x') + "\r\n"); },
                  {},
                  "TAGSPIN.TXT (./TAGSPIN.TXT): line 2 is longer than 32,766 bytes (error 5: "
                  "Illegal function call); break the line, or convert the file with unix2dos -f "
                  "if it has Unix line ends\n"},
        CheckCase{"UnixLineEndsInALongFile",
                  [] { trail(testing::repeated("tagline\n", 5000)); },
                  {},
                  "TAGSPIN.TXT (./TAGSPIN.TXT): line 1 is longer than 32,766 bytes and holds line "
                  "feeds: a file with Unix line ends reads as one line; convert it with unix2dos "
                  "-f (Debian package dos2unix) (error 5: Illegal function call); then check "
                  "again\n"},
        CheckCase{"ConfigurationLineWithoutDrive",
                  [] {
                    // The trail text file is needed here: the ignored line sends the search to the
                    // working directory, and without the file a second problem would be printed.
                    trail(kFourLines);
                    writeFile("TAGSPIN.CFG", "/srv/bbs/tags/\r\n");
                  },
                  {},
                  "TAGSPIN.CFG (./TAGSPIN.CFG): its first line \"/srv/bbs/tags/\" holds no "
                  "drive and colon and is ignored: the files are looked for in the working "
                  "directory; write the directory with its drive, as C:\\SRV\\BBS\\TAGS\\\n"},
        CheckCase{"ConfigurationLineWithLineFeed",
                  [] {
                    trail(kFourLines);
                    // No CR, so both lines are read as one and used whole as the prefix. That
                    // gives two problems in order: the line feed itself, then the name built from
                    // it, which is not a DOS name. The line feeds in that name are printed as \n
                    // to keep each problem on one line.
                    writeFile("TAGSPIN.CFG", "C:\\\nD:\\\n");
                  },
                  {},
                  "TAGSPIN.CFG (./TAGSPIN.CFG): its first line holds a line feed: the file has "
                  "Unix line ends; convert it with unix2dos -f (Debian package dos2unix)\n"
                  "C:\\\\nD:\\\\nTAGSPIN.TXT: not a valid DOS name (8.3, no \" + , : ; < = > [ ] "
                  "|) (error 64: Bad file name); use an 8.3 DOS name, in TAGSPIN.CFG and on the "
                  "command line\n"},
        CheckCase{"PrefixWithoutBackslash",
                  [] {
                    ASSERT_EQ(::mkdir("TAGS", 0755), 0);
                    // The file exists in the directory that was meant, so the missing backslash is
                    // the sole cause. C:TAGS and A.TXT are simply joined into C:TAGSA.TXT, which
                    // is looked for as TAGSA.TXT and reported as the second problem.
                    writeFile("TAGS/A.TXT", "a\r\n");
                    writeFile("TAGSPIN.CFG", "C:TAGS\r\n");
                  },
                  {"/xA"},
                  "TAGSPIN.CFG (./TAGSPIN.CFG): the directory \"C:TAGS\" does not end in a "
                  "backslash, so the trail text file is C:TAGSA.TXT; end the line with a "
                  "backslash: C:TAGS\\\n"
                  "C:TAGSA.TXT (./TAGSA.TXT): No such file or directory (error 53: File NOT "
                  "found); make it: one tagline a line, converted with unix2dos -f\n"},
        CheckCase{"PrefixNamesNoDirectory",
                  [] { writeFile("TAGSPIN.CFG", "C:NOWHERE\\\r\n"); },
                  {},
                  "TAGSPIN.CFG (./TAGSPIN.CFG): the directory \"C:NOWHERE\\\" (NOWHERE) it names "
                  "does not exist; make the directory, or correct the line\n"},
        CheckCase{"EmptyPositionFile",
                  [] {
                    trail(kFourLines);
                    // An empty position file is a problem while a missing one is not, as the Ready
                    // case shows.
                    writeFile("TAGSPIN.LIN", "");
                  },
                  {},
                  "TAGSPIN.LIN (./TAGSPIN.LIN): no line to read (the file is empty, or 0x1A comes "
                  "first) (error 62: Input past end of file); write the number of the next line "
                  "into it (as 1), or remove it\n"},
        CheckCase{"PositionFileIsADirectory",
                  [] {
                    trail(kFourLines);
                    ASSERT_EQ(::mkdir("TAGSPIN.LIN", 0755), 0);
                  },
                  {},
                  "TAGSPIN.LIN (./TAGSPIN.LIN): is a directory, so no run reads it, and every "
                  "run fails writing it (error 75); remove it or give it another name\n"},
        CheckCase{"ReadOnlySayFile",
                  [] {
                    trail(kFourLines);
                    writeFile("TAGSPIN.SAY", "old\r\n");
                    // The mode is set after the write, since a file without write permission could
                    // not be opened for writing by an ordinary user.
                    ASSERT_EQ(::chmod("TAGSPIN.SAY", 0444), 0);
                  },
                  {},
                  "TAGSPIN.SAY (./TAGSPIN.SAY): is read-only, so every run fails writing it "
                  "(error 75); chmod u+w TAGSPIN.SAY\n"},
        CheckCase{"ReadOnlyErrorLog",
                  [] {
                    trail(kFourLines);
                    writeFile("ERROR.LOG", "");
                    // A log that cannot be written does not stop runs from working, but it still
                    // counts as a problem and gives status 1.
                    ASSERT_EQ(::chmod("ERROR.LOG", 0444), 0);
                  },
                  {},
                  "ERROR.LOG (./ERROR.LOG): is read-only, so no failure is logged; chmod u+w "
                  "ERROR.LOG\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// A position file marked hidden is not read, and no run can write over it.
TEST(CheckMarks, AHiddenPositionFileIsAProblem) {
  TempDir dir;
  trail(kFourLines);
  writeFile("TAGSPIN.LIN", "2\r\n");
  // The value is the three characters "0x2" without a terminating zero, hence the length 3. With
  // flags 0 the attribute is made or replaced.
  if (::setxattr("TAGSPIN.LIN", "user.DOSATTRIB", "0x2", 3, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user extended attributes";
  }
  const RunResult checked = lookTouchingNothing(dir, {"--check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.output,
            "TAGSPIN.LIN (./TAGSPIN.LIN): is marked hidden, so no run reads it, and every run "
            "fails writing it (error 75); remove the mark: setfattr -x user.DOSATTRIB "
            "TAGSPIN.LIN (Debian package attr)\n");
}

// At a terminal: the lines alone, nothing asked or drawn.
TEST(CheckAtATerminal, WritesOnlyItsLinesAndLeavesTheTerminalAsItWas) {
  TempDir dir;
  trail(kFourLines);
  const std::string state = directoryState(dir.path());
  const LinesAtTerminal check = runForLinesAtTerminal(dir.path(), {"--check"});
  ASSERT_EQ(check.status, 0);
  EXPECT_EQ(check.output, "no problem found\r\n");
  EXPECT_EQ(directoryState(dir.path()), state);
}

// The board as another user meets it: the directory the user may not write is named with the
// files no run can write there; a file the user may write in place needs no new entry.
TEST(CheckAsAnotherUser, NamesTheDirectoryItCannotWriteAndTheFilesThatNeedIt) {
  // Asked before anything is made, so that a test handled there leaves nothing behind here.
  if (testing::handledInUserNamespace()) return;
  if (!testing::userCanRunTagspin(kNobody)) {
    GTEST_SKIP() << "the program is out of another user's reach here";
  }
  TempDir dir;
  trail(kFourLines);
  writeFile("TAGSPIN.SAY", "old\r\n");
  // Mode 0666 lets the other user write the say file in place, so it must be absent from the
  // message; TAGSPIN.LIN and ERROR.LOG do not exist and would need new entries in the directory.
  ASSERT_EQ(::chmod("TAGSPIN.SAY", 0666), 0);
  // Others may enter and list the directory but not add to it. The mode is set last, and
  // explicitly, so the result does not depend on how the TempDir was made.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The program alone runs as the other user; the state before and after is read by the test's own
  // process.
  const RunResult checked = lookTouchingNothing(dir, {"--check"}, {.user = kNobody});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.output,
            "working directory (.): not writable for nobody, so no run can write TAGSPIN.LIN and "
            "ERROR.LOG; let the user write it (chmod g+w . with a group of the user's)\n");
}

struct SharedCase {
  const char* name;
  std::function<void()> board;  // in a 2775 directory of root's, with a ready trail text file
  const char* found;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class CheckSharedBoard : public ::testing::TestWithParam<SharedCase> {};

// Giving a file to another owner needs privilege, so this is for tests that go through
// handledInUserNamespace. The mode is set with chmod because the umask could take bits such as
// group write from a mode given at creation.
void errorLog(mode_t mode, uid_t owner) {
  writeFile("ERROR.LOG", "");
  ASSERT_EQ(::chown("ERROR.LOG", owner, 0), 0);
  ASSERT_EQ(::chmod("ERROR.LOG", mode), 0);
}

// On a board a group shares, the error log and the configuration file are the sysop's (the
// directory's owner), and the log is group-writable; a link a member planted is refused as the
// run refuses it.
TEST_P(CheckSharedBoard, NamesWhatTheMembersRunsWouldMeet) {
  const SharedCase& c = GetParam();
  if (testing::handledInUserNamespace()) return;
  TempDir dir;
  // Group write and the set-group-ID bit make this a shared board. That changes what counts as a
  // problem: a missing ERROR.LOG passes in the Check cases and is reported here.
  ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
  trail(kFourLines);
  // Runs after the trail text file is written, because LinkOfAMember renames that file.
  c.board();
  const RunResult checked = lookTouchingNothing(dir, {"--check"});
  EXPECT_EQ(checked.output, c.found);
  EXPECT_EQ(checked.status, std::string(c.found) == "no problem found\n" ? 0 : 1);
}

// Each case departs from Ready in one respect and expects one problem. The cases about other files
// make a correct log first, mode 664 and owned by root, or the missing log would be reported as
// well.
INSTANTIATE_TEST_SUITE_P(
    Boards, CheckSharedBoard,
    ::testing::Values(
        SharedCase{"Ready", [] { errorLog(0664, 0); }, "no problem found\n"},
        SharedCase{"NoErrorLog", [] {},
                   "ERROR.LOG (./ERROR.LOG): missing on a board a group shares: the log a "
                   "member's run makes is that member's, and the other members' failures are "
                   "then not logged; make it as root with mode 664: install -m 664 /dev/null "
                   "ERROR.LOG\n"},
        SharedCase{"ErrorLogOfAMember", [] { errorLog(0664, kNobody); },
                   "ERROR.LOG (./ERROR.LOG): belongs to nobody, not to root who owns the board: "
                   "the other members' runs do not write into it; chown root ERROR.LOG\n"},
        SharedCase{"ErrorLogNotGroupWritable", [] { errorLog(0644, 0); },
                   "ERROR.LOG (./ERROR.LOG): is not group-writable: the members' failures are "
                   "not logged; chmod g+w ERROR.LOG\n"},
        SharedCase{"ConfigurationFileOfAMember",
                   [] {
                     errorLog(0664, 0);
                     // The first line is empty, so it names no directory and the file's owner is
                     // all there is to report.
                     writeFile("TAGSPIN.CFG", "\r\n");
                     ASSERT_EQ(::chown("TAGSPIN.CFG", kNobody, kNobody), 0);
                   },
                   // A run refuses it: told once, as the run's refusal.
                   "TAGSPIN.CFG (./TAGSPIN.CFG): not used: a FIFO, a device, a file written in p"
                   "lace and TAGSPIN.CFG must be the run's user's, root's or the board owner's w"
                   "ith one name, and a file read with other names must be readable by all (erro"
                   "r 75: Path/File access error); let the run's user, root or the board's owner"
                   " own it, with one name (and a file read with other names readable by all)\n"},
        SharedCase{"LinkOfAMember",
                   [] {
                     errorLog(0664, 0);
                     ASSERT_EQ(::rename("TAGSPIN.TXT", "REAL.TXT"), 0);
                     ASSERT_EQ(::symlink("REAL.TXT", "TAGSPIN.TXT"), 0);
                     // lchown changes the link itself. chown would follow it and give REAL.TXT
                     // away instead, leaving the link with its maker, and the case would no longer
                     // test a member's link.
                     ASSERT_EQ(::lchown("TAGSPIN.TXT", kNobody, kNobody), 0);
                   },
                   "TAGSPIN.TXT (./TAGSPIN.TXT): a symbolic link not of the run's user, root or "
                   "the board's owner (or one of /proc, or one with other names where others may"
                   " write) is not followed (error 75: Path/File access error); let the run's us"
                   "er, root or the board's owner make the link, or put the file itself there\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
