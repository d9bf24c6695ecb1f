/*
 * Compares the finished diagnostic and warning lines with their full expected text, closing line
 * feed included. The facts are filled in by hand, so no file is touched and no system call has to
 * fail. A table of cases drives diagnosticLine, and separate tests cover the escaping and the late
 * warning. Expected lines that come from an errno hold the C library's own wording, so they depend
 * on the platform and its language setting, and a change of wording in the code under test has to
 * be repeated here.
 */
#include "errors/diagnostic.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_support/case_name.h"

namespace tagspin {
namespace {

// One failure and the line it must produce. The facts name just the fields that matter and leave
// the others at their defaults, so a field that is not mentioned counts as unknown or unset. The
// expected line is a plain C string and ends at its first NUL, so it could not hold that byte
// itself.
struct Case {
  const char* what;
  FailureFacts facts;
  const char* line;
};

// GoogleTest finds this overload through the namespace of Case and prints the short description;
// without it a failure would show the raw bytes of the structure.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// Adds nothing of its own; it gives the test body and the table below a common suite name and
// parameter type.
class DiagnosticLine : public ::testing::TestWithParam<Case> {};

TEST_P(DiagnosticLine, NamesTheFileItsHostPathTheCauseAndTheNumber) {
  // The whole line is compared at once, so a missing separator, blank or closing line feed fails
  // as surely as a wrong reason.
  EXPECT_EQ(diagnosticLine(GetParam().facts), GetParam().line);
}

// The cases follow the choice of the reason. ENOENT without a cause reads as the host's text,
// EACCES with kDirectoryNotWritable reads as the cause, and 64 with neither reads as what the
// number means. 15 has no meaning and no message either, so it ends as "failed (error 15)". The
// path field varies as well: without a host path the parentheses are dropped, and without a name
// the whole field is. A command text replaces the file field, and an unlogged number adds its note
// after the closing parenthesis.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagnosticLine,
    ::testing::Values(
        Case{"a system call's text",
             {.number = 53,
              .hostError = ENOENT,
              .fileName = "TAGSPIN.TXT",
              .hostPath = "/srv/bbs/tags/TAGSPIN.TXT"},
             "tagspin: TAGSPIN.TXT (/srv/bbs/tags/TAGSPIN.TXT): No such file or directory (error "
             "53: File NOT found)\n"},
        Case{"a path below the working directory",
             {.number = 75,
              .hostError = EACCES,
              .cause = Cause::kDirectoryNotWritable,
              .fileName = "TAGSPIN.LIN",
              .hostPath = "TAGSPIN.LIN"},
             "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): directory not writable (error 75: Path/File "
             "access error)\n"},
        Case{"a path above it",
             {.number = 70,
              .hostError = EAGAIN,
              .cause = Cause::kLockedElsewhere,
              .fileName = "C:..\\X.TXT",
              .hostPath = "../X.TXT"},
             "tagspin: C:..\\X.TXT (../X.TXT): locked by another process (error 70: Permission "
             "denied)\n"},
        Case{"a read-only file",
             {.number = 75,
              .hostError = EACCES,
              .cause = Cause::kReadOnlyFile,
              .fileName = "TAGSPIN.SAY",
              .hostPath = "TAGSPIN.SAY"},
             "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): the file is read-only (error 75: Path/File "
             "access error)\n"},
        Case{
            "a missing directory",
            {.number = 76,
             .cause = Cause::kMissingDirectory,
             .fileName = "C:\\BBS\\TAGSPIN.TXT",
             .hostPath = "/BBS/TAGSPIN.TXT"},
            "tagspin: C:\\BBS\\TAGSPIN.TXT (/BBS/TAGSPIN.TXT): directory not found (error 76: Path "
            "not found)\n"},
        Case{"a long line",
             {.number = 5,
              .cause = Cause::kLineTooLong,
              .fileName = "NEWS.TXT",
              .hostPath = "NEWS.TXT",
              .line = 12},
             "tagspin: NEWS.TXT (./NEWS.TXT): line 12 is longer than 32,766 bytes (error 5: "
             "Illegal function call)\n"},
        Case{
            "a long line of Unix line ends",
            {.number = 5,
             .cause = Cause::kLineTooLongWithLineFeeds,
             .fileName = "TAGSPIN.TXT",
             .hostPath = "TAGSPIN.TXT",
             .line = 1},
            "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): line 1 is longer than 32,766 bytes and holds "
            "line feeds: a file with Unix line ends reads as one line; convert it with unix2dos -f "
            "(Debian package dos2unix) (error 5: Illegal function call)\n"},
        Case{"a long line, number unknown",
             {.number = 5,
              .cause = Cause::kLineTooLong,
              .fileName = "TAGSPIN.CFG",
              .hostPath = "TAGSPIN.CFG"},
             "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): a line is longer than 32,766 bytes (error 5: "
             "Illegal function call)\n"},
        Case{"a name the check refuses, no host path",
             {.number = 64, .fileName = "A+B.TXT"},
             "tagspin: A+B.TXT: not a valid DOS name (8.3, no \" + , : ; < = > [ ] |) (error 64: "
             "Bad file name)\n"},
        Case{"a drive that does not exist",
             {.number = 68, .fileName = "D:\\TAGSPIN.TXT"},
             "tagspin: D:\\TAGSPIN.TXT: no such drive (only C: is known) (error 68: Device "
             "unavailable)\n"},
        Case{"a position without a line",
             {.number = 62, .fileName = "TAGSPIN.LIN", .hostPath = "TAGSPIN.LIN"},
             "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): no line to read (the file is empty, or 0x1A "
             "comes first) (error 62: Input past end of file)\n"},
        Case{"a broken type suffix",
             {.number = 13, .fileName = "TAGSPIN.LIN", .hostPath = "TAGSPIN.LIN"},
             "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): the number has a type suffix that does not fit "
             "it (error 13: Type mismatch)\n"},
        Case{"no file", {.number = 7}, "tagspin: no memory left (error 7: Out of memory)\n"},
        Case{"a number without a message",
             {.number = 15, .fileName = "X.TXT", .hostPath = "X.TXT"},
             "tagspin: X.TXT (./X.TXT): failed (error 15)\n"},
        Case{"the command line",
             {.number = 5, .commandText = "ABC /"},
             "tagspin: command line \"ABC /\": the \"/\" must be followed by one character and the "
             "base name (error 5: Illegal function call)\n"},
        Case{"the error log after the failure it was to take",
             {.number = 75,
              .hostError = EACCES,
              .cause = Cause::kReadOnlyFile,
              .fileName = "ERROR.LOG",
              .hostPath = "ERROR.LOG",
              .unlogged = 53},
             "tagspin: ERROR.LOG (./ERROR.LOG): the file is read-only (error 75: Path/File access "
             "error); error 53 is not logged, exit status 1\n"},
        // A prefix of TAGSPIN.CFG and a command line can hold any byte; the line stays one line
        // that moves no terminal.
        Case{"control bytes in a name",
             {.number = 76,
              .cause = Cause::kMissingDirectory,
              .fileName = std::string("\nC:SUB\\\x1b]0;x\a\t\r\x7f\x1f \x80TAGSPIN.TXT"),
              .hostPath = std::string("\nC:SUB/\x1b]0;x\a\t\r\x7f\x1f \x80TAGSPIN.TXT")},
             "tagspin: \\nC:SUB\\\\x1b]0;x\\x07\\t\\r\\x7f\\x1f \x80TAGSPIN.TXT "
             "(./\\nC:SUB/\\x1b]0;x\\x07\\t\\r\\x7f\\x1f \x80TAGSPIN.TXT): directory not found "
             "(error 76: Path not found)\n"},
        Case{"control bytes on the command line",
             {.number = 5, .commandText = std::string("\x1b[2J\x01/")},
             "tagspin: command line \"\\x1b[2J\\x01/\": the \"/\" must be followed by one "
             "character and the base name (error 5: Illegal function call)\n"}),
    testing::ByWhat());

// The edges of what is escaped: 0x1f and 0x7f are, 0x20, 0x7e and 0x80 are not; NUL too.
TEST(ShownOnOneLine, EscapesTheBytesBelow0x20And0x7fOnly) {
  // Bytes from 0x80 up pass unchanged, so names in a DOS code page keep their characters.
  EXPECT_EQ(shownOnOneLine(std::string("\x1f\x20\x7e\x7f\x80\xff", 6)), "\\x1f ~\\x7f\x80\xff");
  // The length 3 is needed: without it the string would end at the NUL and hold just "a". The
  // result also shows that a zero high digit is still written.
  EXPECT_EQ(shownOnOneLine(std::string("a\0b", 3)), "a\\x00b");
  // Three of these have a short form; 0x1b has none and falls through to the hexadecimal one.
  EXPECT_EQ(shownOnOneLine("\n\r\t\x1b"), "\\n\\r\\t\\x1b");
  // The backslash is not escaped, so a DOS path reads as it was written.
  EXPECT_EQ(shownOnOneLine("C:\\BBS\\"), "C:\\BBS\\");
}

TEST(LateFailureLine, NamesTheFileAndSaysTheContentIsInPlace) {
  // Unlike a diagnostic line, this one ends without an error number or message, and its reason
  // comes straight from the errno passed in.
  EXPECT_EQ(lateFailureLine("TAGSPIN.LIN", "TAGSPIN.LIN", EIO),
            "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): warning: Input/output error after the new "
            "content was put in place; it may not be on the disk yet\n");
  // The line feed inside the name and the path comes out as two visible characters, while the
  // closing one stays real. The path starts with "/", so it gets no "./" in front.
  EXPECT_EQ(lateFailureLine("C:\\X\n.SAY", "/X\n.SAY", ENOSPC),
            "tagspin: C:\\X\\n.SAY (/X\\n.SAY): warning: No space left on device after the new "
            "content was put in place; it may not be on the disk yet\n");
}

}  // namespace
}  // namespace tagspin
