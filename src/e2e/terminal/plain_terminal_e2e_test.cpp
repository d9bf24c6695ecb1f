// A terminal the run does not draw on (a background job, a dumb terminal, a terminal that is
// not the controlling one) gets the two lines plainly, each glyph shown safely: no byte of the
// trail text file acts on it. A redirected run leaves the terminal alone altogether.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "test_support/files.h"
#include "test_support/line_one_status_line.h"
#include "test_support/lock_holder.h"
#include "test_support/terminal_modes.h"
#include "test_support/vterm_harness.h"

namespace tagspin {
namespace {

using testing::expectSameModes;
using testing::kLineOneStatusLine;
using testing::Launch;
using testing::readFile;
using testing::TempDir;
using testing::TerminalHarness;
using testing::writeFile;

// Clears the screen, sets the window title, asks for the cursor, then CSI and OSC in their one-
// byte forms.
constexpr const char* kHostileLine = "A\x1b[2J\x1b]0;pwned\x07\x1b[6n\x9b\x9dZ";
// The hostile line on a UTF-8 terminal: the escape byte as its PC glyph (an arrow), 0x9B and
// 0x9D as the cent and yen signs of the PC character set; the bell rings as in a redirected run.
constexpr const char* kShownUtf8 =
    "A\xE2\x86\x90[2J\xE2\x86\x90]0;pwned\a\xE2\x86\x90[6n\xC2\xA2\xC2\xA5Z";
// The same on a Latin-1 terminal, where 0x9B and 0x9D are controls.
constexpr const char* kShownLatin1 = "A?[2J?]0;pwned\a?[6n??Z";

struct Setting {
  const char* name;
  std::optional<std::string> value;
};

struct PlainCase {
  const char* name;
  Launch::Group group;
  std::vector<Setting> environment;
  bool latin1;  // LANG names Latin-1, a locale not installed
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainTerminal : public ::testing::TestWithParam<PlainCase> {
 protected:
  void SetUp() override {
    writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
    const PlainCase& c = GetParam();
    for (const Setting& s : c.environment) terminal.setEnvironment(s.name, s.value);
    if (c.latin1) {
      // An empty locale directory: no locale is installed for the run at all.
      terminal.setEnvironment("LOCPATH", noLocales.path());
      terminal.setEnvironment("LANG", "en_US.ISO-8859-1");
    }
  }

  TempDir noLocales;  // made first: the last directory made is the working directory
  TempDir dir;
  TerminalHarness terminal;
};

TEST_P(PlainTerminal, GetsBothLinesPlainlyEachByteShownSafely) {
  const PlainCase& c = GetParam();
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  // A question would go unanswered: the run must not ask one.
  terminal.holdAnswers(true);
  Launch launch;
  launch.group = c.group;
  terminal.start(dir.path(), {}, launch);
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  // The terminal turns each line feed into CR LF.
  EXPECT_EQ(terminal.output(),
            kLineOneStatusLine + "\r\r\n" + (c.latin1 ? kShownLatin1 : kShownUtf8) + "\r\r\n");
  expectSameModes(before, terminal.modes());
  EXPECT_EQ(readFile("TAGSPIN.SAY"), std::string(kHostileLine) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlainTerminal,
    ::testing::Values(
        PlainCase{"BackgroundJob", Launch::Group::kBackgroundJob, {}, false},
        PlainCase{"BackgroundJobLatin1NotInstalled", Launch::Group::kBackgroundJob, {}, true},
        PlainCase{"TermUnset", Launch::Group::kOwnSession, {{"TERM", std::nullopt}}, false},
        PlainCase{"TermEmpty", Launch::Group::kOwnSession, {{"TERM", ""}}, false},
        PlainCase{"TermDumb", Launch::Group::kOwnSession, {{"TERM", "dumb"}}, false},
        PlainCase{
            "TermDumbLatin1NotInstalled", Launch::Group::kOwnSession, {{"TERM", "dumb"}}, true},
        PlainCase{
            "InsideEmacs", Launch::Group::kOwnSession, {{"INSIDE_EMACS", "29.1,comint"}}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Another run holds the terminal for longer than a run waits for its turn (a run waiting for a
// key, a stopped one): the lines come plainly, shown safely.
TEST(PlainTerminalTurn, ThatNeverComesGivesTheLinesShownSafely) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
  TerminalHarness terminal;
  // The turn is a write lock on the terminal device, as another run of this user holds it.
  const int holder = ::open(terminal.deviceName().c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0) << std::strerror(errno);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(holder, F_OFD_SETLK, &lock) != 0) {
    ::close(holder);
    GTEST_SKIP() << "the terminal device cannot be locked here: " << std::strerror(errno);
  }
  terminal.placeCursor(10, 5);
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(60000), 0) << terminal.output();
  ::close(holder);
  EXPECT_EQ(terminal.output(), kLineOneStatusLine + "\r\r\n" + kShownUtf8 + "\r\r\n");
}

// Ctrl-Z while the run waits for its turn on the directory, then `bg`: the run has lost the
// terminal, and the lines it still has to show come plainly, shown safely, as for a run started
// in the background, instead of nowhere.
TEST(PlainTerminalAfterBg, GetsTheLinesLeftPlainly) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
  TerminalHarness terminal;
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  std::optional<testing::LockHolder> turn;
  turn.emplace(dir.path(), testing::LockKind::kFlockExclusive);
  ASSERT_TRUE(turn->locked());
  Launch launch;
  launch.group = Launch::Group::kForegroundJob;
  terminal.start(dir.path(), {}, launch);
  // The run has the terminal once its cursor is hidden; its turn on the directory is held.
  ASSERT_TRUE(terminal.pumpUntil([&] { return !terminal.cursorVisible(); })) << terminal.output();
  terminal.signal(SIGTSTP);
  ASSERT_TRUE(terminal.waitUntilStopped(30000)) << terminal.output();
  ASSERT_TRUE(terminal.pumpUntil([&] { return terminal.cursorVisible(); })) << terminal.output();
  const size_t stoppedAt = terminal.output().size();
  terminal.continueInBackground();
  turn.reset();
  ASSERT_EQ(terminal.wait(60000), 0) << terminal.output();
  EXPECT_EQ(terminal.output().substr(stoppedAt),
            kLineOneStatusLine + "\r\r\n" + kShownUtf8 + "\r\r\n")
      << ::testing::PrintToString(terminal.output());
  expectSameModes(before, terminal.modes());
  EXPECT_EQ(readFile("TAGSPIN.SAY"), std::string(kHostileLine) + "\r\n");
}

// Emacs's shell: a failure is reported plainly too, with no clearing of the screen.
TEST(PlainTerminalReport, AtADumbTerminalIsWrittenPlainlyWithTheBell) {
  TempDir dir;
  TerminalHarness terminal;
  terminal.setEnvironment("TERM", "dumb");
  terminal.setEnvironment("INSIDE_EMACS", "29.1,comint");
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_NE(terminal.output().find("Execution Error # 53  File NOT found\r\r\n\a"),
            std::string::npos)
      << terminal.output();
  EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos) << terminal.output();
  EXPECT_EQ(readFile("ERROR.LOG"), testing::logRecord(53, "TAGSPIN.TXT"));
}

// A directory prefix with escape sequences in TAGSPIN.CFG: the line on standard error that names
// the file (upper-cased, as the run uses it) reaches the terminal with the escape and bell
// bytes written out as text.
TEST(StandardErrorAtTerminal, NamesAFileWithEscapeBytesSafely) {
  TempDir dir;
  writeFile("TAGSPIN.CFG", "C:\\\x1b[2J\x1b]0;pwned\x07\\\r\n");
  TerminalHarness terminal;
  terminal.start(dir.path(), {}, dir.path() + "/out.txt");
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_NE(terminal.output().find("C:\\\\x1b[2J\\x1b]0;PWNED\\x07\\TAGSPIN.TXT"),
            std::string::npos)
      << terminal.output();
  EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.output().find('\a'), std::string::npos) << terminal.output();
}

// A drawing run under a locale that is not installed: the one-byte CSI and OSC of Latin-1 are
// shown as stand-ins like the escape byte, never sent.
TEST(DrawingRun, UnderALatin1LocaleNotInstalledSendsNoC1Byte) {
  TempDir noLocales;
  TempDir dir;
  writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
  TerminalHarness terminal;
  terminal.setEnvironment("LOCPATH", noLocales.path());
  terminal.setEnvironment("LANG", "en_US.ISO-8859-1");
  terminal.placeCursor(10, 5);
  terminal.start(dir.path());
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(23), "A?[2J?]0;pwned?[6n??Z");
  EXPECT_EQ(terminal.output().find('\x9b'), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.output().find('\x9d'), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.bells(), 1);  // the bell byte of the line rings, as it would on the PC
}

// `tagspin >/dev/pts/N`: standard output is a terminal, but not the one the run draws on.
TEST(OtherTerminal, GetsTheLinesShownSafely) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    GTEST_SKIP() << "no second pseudo-terminal: " << std::strerror(errno);
  }
  // Held open so that what the run writes stays readable after it ends.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  TerminalHarness terminal;
  terminal.placeCursor(10, 5);
  Launch launch;
  launch.stdoutPath = name;
  terminal.start(dir.path(), {}, launch);
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  std::string other;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) other.append(buffer, n);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(other, kLineOneStatusLine + "\r\r\n" + kShownUtf8 + "\r\r\n");
}

// Standard output redirected: the terminal is never written to, on the normal path or on a
// failure; the file gets the bytes as they are.
struct RedirectedCase {
  const char* name;
  bool trailTextFile;
  std::string redirected;
};

void PrintTo(const RedirectedCase& c, std::ostream* os) { *os << c.name; }

class RedirectedAtTerminal : public ::testing::TestWithParam<RedirectedCase> {};

TEST_P(RedirectedAtTerminal, LeavesTheTerminalAlone) {
  const RedirectedCase& c = GetParam();
  TempDir dir;
  if (c.trailTextFile) writeFile("TAGSPIN.TXT", std::string(kHostileLine) + "\r\nsecond\r\n");
  TerminalHarness terminal;
  terminal.draw("\x1b[5;1Hkept");
  terminal.placeCursor(10, 5);
  const termios before = terminal.modes();
  terminal.holdAnswers(true);
  terminal.start(dir.path(), {}, dir.path() + "/out.txt");
  ASSERT_EQ(terminal.wait(), 0) << terminal.output();
  EXPECT_EQ(readFile("out.txt"), c.redirected);
  // Standard error, still the terminal, may tell why a run failed; nothing else reaches it.
  EXPECT_EQ(terminal.output().find('\x1b'), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.output().find('\a'), std::string::npos) << terminal.output();
  EXPECT_EQ(terminal.trimmedRow(5), "kept");
  if (c.trailTextFile) {
    EXPECT_EQ(terminal.output(), "");
    EXPECT_EQ(terminal.cursorRow(), 10);
    EXPECT_EQ(terminal.cursorColumn(), 5);
  }
  expectSameModes(before, terminal.modes());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RedirectedAtTerminal,
    ::testing::Values(
        RedirectedCase{"NormalRun", true, kLineOneStatusLine + "\r\n" + kHostileLine + "\r\n"},
        RedirectedCase{"Failure", false, "Execution Error # 53  File NOT found\r\n\a"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
