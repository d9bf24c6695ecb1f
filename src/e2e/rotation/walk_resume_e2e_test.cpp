// Whole runs that take the walk up where the last run stopped, from the note beside the
// position file, against the same runs walking from line 1: a note never changes what a run
// selects, writes, shows or logs, and one that does not fit the run in every part is passed
// over.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "host/system/deadline.h"
#include "rotation/walk_note.h"
#include "run/run.h"
#include "run/run_sequence.h"
#include "test_support/bare_mount.h"
#include "test_support/case_name.h"
#include "test_support/console_recorder.h"
#include "test_support/fault_file_system.h"
#include "test_support/file_times.h"
#include "test_support/files.h"
#include "test_support/random_trail.h"
#include "test_support/streams.h"

namespace tagspin {
namespace {

using namespace std::string_literals;
using host::FileStamp;
using host::Timestamp;
using testing::contentOf;
using testing::Fault;
using testing::FaultFileSystem;
using testing::inFileSystemWithoutAttributes;
using testing::Operation;
using testing::randomTrail;
using testing::readFile;
using testing::RecordingStreams;
using testing::TempDir;
using testing::writeFile;

// Far enough ahead that every trail text file looks settled: the notes are always written.
constexpr std::int64_t kAnHour = 3600;

// Everything a run leaves that anyone can see.
struct Outcome {
  int status = -1;
  std::optional<std::string> say;       // TAGSPIN.SAY
  std::optional<std::string> newsSay;   // NEWS.SAY, of the runs with the base name NEWS
  std::optional<std::string> position;  // TAGSPIN.LIN
  std::optional<std::string> log;       // ERROR.LOG
  std::vector<std::string> screen;
  std::string output;
  int bells = 0;
  int clears = 0;
  int cursorRow = 0;
  int cursorColumn = 0;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "status " << o.status << ", say " << ::testing::PrintToString(o.say) << ", news say "
      << ::testing::PrintToString(o.newsSay) << ", position "
      << ::testing::PrintToString(o.position) << ", log " << ::testing::PrintToString(o.log)
      << ", rows 23 and 24 " << ::testing::PrintToString(o.screen[22]) << " "
      << ::testing::PrintToString(o.screen[23]);
}

// One run in the working directory, on this host, with these arguments.
Outcome runHere(host::FileSystem& fs, const std::vector<std::string>& arguments = {}) {
  ConsoleRecorder recorder;
  Console console(25, 80, 25, 1, &recorder);
  RecordingStreams streams;
  FileTable files(fs);
  tagspin::Run run(files, streams, console, arguments);
  Outcome o;
  o.status = runOnce(run);
  o.say = contentOf("TAGSPIN.SAY");
  o.newsSay = contentOf("NEWS.SAY");
  o.position = contentOf("TAGSPIN.LIN");
  o.log = contentOf("ERROR.LOG");
  for (int row = 1; row <= 25; ++row) o.screen.push_back(console.rowText(row));
  o.output = streams.output;
  o.bells = recorder.bells;
  o.clears = recorder.clears;
  o.cursorRow = recorder.cursorRow;
  o.cursorColumn = recorder.cursorColumn;
  return o;
}

// The note on the position file in the working directory; nullopt when it has none.
std::optional<std::string> noteOnPositionFile() {
  char value[2048];
  ssize_t n = ::getxattr("TAGSPIN.LIN", kWalkNoteAttribute, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

void setNote(const std::string& note) {
  ASSERT_EQ(::setxattr("TAGSPIN.LIN", kWalkNoteAttribute, note.data(), note.size(), 0), 0)
      << std::strerror(errno);
}

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStamp{true,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                   {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

// Sets the file's access and modification times back to what a stamp says.
void restoreTimes(const std::string& path, const FileStamp& stamp) {
  ASSERT_TRUE(testing::setEntryTimes(path, stamp.modified)) << path;
}

// Waits until a change made now gets a later change time than the file has: an edit of the
// test must never look like the state a note was made for. A stand-in for the second the
// program waits for a file to settle, which the test's clock skips.
void waitForLaterChangeTime(const std::string& path) {
  const FileStamp before = stampOf(path);
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    writeFile(".tick", "x");  // no name the program can see
    const FileStamp tick = stampOf(".tick");
    if (tick.changed.seconds > before.changed.seconds ||
        (tick.changed.seconds == before.changed.seconds &&
         tick.changed.nanoseconds > before.changed.nanoseconds)) {
      return;
    }
  }
  FAIL() << "the file times of " << path << " do not move on";
}

constexpr const char* kThree = "AA\r\nBB\r\nCC\r\n";

// Runs in a fresh directory on the real host with the clock an hour ahead, so every run that
// can leave a note does.
class WalkResume : public ::testing::Test {
 protected:
  WalkResume() { noting.shiftClock(kAnHour); }
  TempDir dir;
  host::PosixFileSystem posix;
  FaultFileSystem noting{posix};
};

TEST_F(WalkResume, TheRunAfterARunTakesTheWalkUpFromTheNote) {
  writeFile("TAGSPIN.TXT", kThree);
  EXPECT_EQ(runHere(noting).say, "AA\r\n");
  const std::optional<std::string> note = noteOnPositionFile();
  ASSERT_TRUE(note);
  const FileStamp trail = stampOf("TAGSPIN.TXT");
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "tagspin-walk 1 device=%llu inode=%llu size=12 modified=%lld.%09lld "
                "changed=%lld.%09lld position=40000000 offset=4 counter=40000000 selected=0+2 "
                "name=11:TAGSPIN.TXT check=",
                static_cast<unsigned long long>(trail.device),
                static_cast<unsigned long long>(trail.inode),
                static_cast<long long>(trail.modified.seconds),
                static_cast<long long>(trail.modified.nanoseconds),
                static_cast<long long>(trail.changed.seconds),
                static_cast<long long>(trail.changed.nanoseconds));
  EXPECT_EQ(note->substr(0, note->rfind('=') + 1), expected);

  const int seeks = noting.calls(Operation::kSeek);
  Outcome second = runHere(noting);
  EXPECT_GT(noting.calls(Operation::kSeek), seeks);  // taken up, not walked from line 1
  EXPECT_EQ(second.say, "BB\r\n");
  EXPECT_EQ(second.position, "3\r\n");
  // The last line: the walk wraps and the position file is left without a note.
  EXPECT_EQ(runHere(noting).say, "CC\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "1\r\n");
  EXPECT_FALSE(noteOnPositionFile());
}

// 8 GiB with a line end every 32 MiB and holes between: the walk passes the holes, selects
// the line with its bytes, and the note names true offsets of the file, which the next run
// takes the walk up from.
TEST_F(WalkResume, ASparseTrailIsWalkedForItsDataAndNotedAtTrueOffsets) {
  constexpr std::uint64_t k32MiB = 32 * 1024 * 1024;
  std::vector<testing::SparsePiece> pieces;
  for (int k = 0; k < 256; ++k) {
    pieces.push_back({k * k32MiB, "LINE " + std::to_string(k) + "\r\n"});
  }
  std::string why;
  if (!testing::writeSparseFile("TAGSPIN.TXT", 256 * k32MiB, pieces, &why)) GTEST_SKIP() << why;
  writeFile("TAGSPIN.LIN", "200\r\n");
  Outcome first = runHere(noting);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.say, "LINE 199\r\n");
  EXPECT_EQ(first.position, "201\r\n");
  EXPECT_EQ(first.log, std::nullopt);
  const std::optional<std::string> text = noteOnPositionFile();
  if (!text) GTEST_SKIP() << "the file system of " << dir.path() << " keeps no notes";
  const std::optional<WalkNote> note = walkNoteFrom(*text);
  ASSERT_TRUE(note) << *text;
  EXPECT_EQ(note->offset, 6677331978u);          // 199 * 32 MiB + 10: behind LINE 199's CR LF
  EXPECT_EQ(note->selectedOffset, 6643777546u);  // 198 * 32 MiB + 10: its line's start
  EXPECT_EQ(note->selectedLength, 8u);

  const int seeks = noting.calls(Operation::kSeek);
  Outcome second = runHere(noting);
  EXPECT_GT(noting.calls(Operation::kSeek), seeks);  // taken up, not walked from line 1
  EXPECT_EQ(second.say, "LINE 200\r\n");
  EXPECT_EQ(second.position, "202\r\n");

  // Past the last line: the walk meets the empty line the last hole makes and wraps.
  writeFile("TAGSPIN.LIN", "1E+07\r\n");
  Outcome far = runHere(noting);
  EXPECT_EQ(far.status, 0);
  EXPECT_EQ(far.say, "LINE 255\r\n");
  EXPECT_EQ(far.position, "1\r\n");
}

TEST_F(WalkResume, AnEmptyLineRepeatsTheLineTheNoteNames) {
  writeFile("TAGSPIN.TXT", "AA\r\n\r\n\r\nDD\r\n\r\n");
  const char* says[] = {"AA\r\n", "AA\r\n", "AA\r\n", "DD\r\n", "DD\r\n", "AA\r\n"};
  const char* positions[] = {"2\r\n", "3\r\n", "4\r\n", "5\r\n", "1\r\n", "2\r\n"};
  for (int run = 0; run < 6; ++run) {
    Outcome o = runHere(noting);
    EXPECT_EQ(o.say, says[run]) << "run " << run + 1;
    EXPECT_EQ(o.position, positions[run]) << "run " << run + 1;
  }
  EXPECT_GE(noting.calls(Operation::kSeek), 3);
}

TEST_F(WalkResume, AFileChangedInPlaceWithItsSizeAndTimesKeptIsWalkedFromLineOne) {
  writeFile("TAGSPIN.TXT", kThree);
  runHere(noting);
  runHere(noting);  // position 3 is next, noted at the start of line 3
  ASSERT_TRUE(noteOnPositionFile());
  const FileStamp before = stampOf("TAGSPIN.TXT");
  waitForLaterChangeTime("TAGSPIN.TXT");
  // Two lines where the first was: from the note's offset on, line 3 would be CC.
  writeFile("TAGSPIN.TXT", "A\r\r\nBB\r\nCC\r\n");
  restoreTimes("TAGSPIN.TXT", before);
  ASSERT_EQ(stampOf("TAGSPIN.TXT").size, before.size);
  ASSERT_EQ(stampOf("TAGSPIN.TXT").modified, before.modified);
  EXPECT_EQ(runHere(noting).say, "BB\r\n");
}

TEST_F(WalkResume, ANoteForAnotherPositionIsPassedOver) {
  writeFile("TAGSPIN.TXT", kThree);
  runHere(noting);
  runHere(noting);
  ASSERT_TRUE(noteOnPositionFile());  // for position 3, after line 2
  // Rewritten in place, the position file keeps its note: position 1 must not stop after BB.
  writeFile("TAGSPIN.LIN", "1\r\n");
  ASSERT_TRUE(noteOnPositionFile());
  const int seeks = noting.calls(Operation::kSeek);
  EXPECT_EQ(runHere(noting).say, "AA\r\n");
  EXPECT_EQ(noting.calls(Operation::kSeek), seeks);
}

TEST_F(WalkResume, AnotherBaseNameSharingThePositionFileWalksItsOwnFile) {
  writeFile("TAGSPIN.TXT", kThree);
  writeFile("NEWS.TXT", "N1\r\n\r\nN3\r\n");  // the same size
  restoreTimes("NEWS.TXT", stampOf("TAGSPIN.TXT"));
  runHere(noting);
  runHere(noting);
  ASSERT_TRUE(noteOnPositionFile());
  EXPECT_EQ(runHere(noting, {"/XNEWS"}).newsSay, "N3\r\n");

  // The same file under the other name: the note names the file as the run named it.
  writeFile("TAGSPIN.LIN", "2\r\n");
  ::unlink("NEWS.TXT");
  ASSERT_EQ(::link("TAGSPIN.TXT", "NEWS.TXT"), 0);
  runHere(noting);
  ASSERT_TRUE(noteOnPositionFile());
  const int seeks = noting.calls(Operation::kSeek);
  EXPECT_EQ(runHere(noting, {"/XNEWS"}).newsSay, "CC\r\n");
  EXPECT_EQ(noting.calls(Operation::kSeek), seeks);
}

TEST_F(WalkResume, AFileChangedLessThanASecondBeforeTheRunGetsNoNote) {
  writeFile("TAGSPIN.TXT", kThree);
  const FileStamp trail = stampOf("TAGSPIN.TXT");
  // 999,999,999 ns after the change: too soon.
  Timestamp clock = trail.changed;
  clock.nanoseconds += 999999999;
  if (clock.nanoseconds >= 1000000000) {
    clock.nanoseconds -= 1000000000;
    clock.seconds += 1;
  }
  noting.setClock(clock);
  EXPECT_EQ(runHere(noting).position, "2\r\n");
  EXPECT_FALSE(noteOnPositionFile());
  // One second after it: noted.
  noting.setClock(Timestamp{trail.changed.seconds + 1, trail.changed.nanoseconds});
  EXPECT_EQ(runHere(noting).position, "3\r\n");
  EXPECT_TRUE(noteOnPositionFile());
  // The host's own clock, right after the file was written: no note.
  noting.setClock(std::nullopt);
  noting.shiftClock(0);
  writeFile("TAGSPIN.TXT", kThree);
  writeFile("TAGSPIN.LIN", "1\r\n");
  EXPECT_EQ(runHere(noting).say, "AA\r\n");
  EXPECT_FALSE(noteOnPositionFile());
}

// A note that would stop the walk too late: the position read back from its text lies below
// the line the walk stopped after, so the note would serve a position it cannot.
TEST_F(WalkResume, APositionThatReadsBackBelowTheWalkGetsNoNote) {
  // 16,777,213 lines and more: line 1 FIRST, empty lines, then N16777205 to N16777220 and
  // LAST, and an empty last line.
  std::string bytes = "FIRST\r";
  bytes.append(16777204 - 1, '\r');
  for (int line = 16777205; line <= 16777220; ++line) bytes += "N" + std::to_string(line) + "\r";
  bytes += "LAST\r\r";
  writeFile("TAGSPIN.TXT", bytes);
  writeFile("TAGSPIN.LIN", "16777213\r\n");
  Outcome first = runHere(noting);
  EXPECT_EQ(first.say, "N16777213\r\n");
  EXPECT_EQ(first.position, "1.677721E+07\r\n");  // 16,777,214 written, 16,777,210 read back
  EXPECT_FALSE(noteOnPositionFile());
  EXPECT_EQ(runHere(noting).say, "N16777210\r\n");
  EXPECT_EQ(runHere(noting).say, "N16777210\r\n");  // and so on: the text stays the same

  // From 16,777,215 the counter reaches its ceiling: the walk reads on to the end, noted or
  // not, and wraps.
  writeFile("TAGSPIN.LIN", "16777215\r\n");
  Outcome ceiling = runHere(noting);
  EXPECT_EQ(ceiling.say, "N16777215\r\n");
  EXPECT_EQ(ceiling.position, "1.677722E+07\r\n");
  ASSERT_TRUE(noteOnPositionFile());
  const int seeks = noting.calls(Operation::kSeek);
  Outcome end = runHere(noting);
  EXPECT_GT(noting.calls(Operation::kSeek), seeks);
  EXPECT_EQ(end.say, "LAST\r\n");
  EXPECT_EQ(end.position, "1\r\n");
}

struct HostileCase {
  const char* what;
  // The note set by hand on the position file that holds 3, given the genuine one.
  std::string (*note)(const std::string& genuine, const FileStamp& trail);
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

// A note with a valid check sum for the trail text file as it stands, with these parts.
std::string forged(const FileStamp& trail, std::uint64_t offset, float counter, bool selected,
                   std::uint64_t selectedOffset, std::uint32_t selectedLength) {
  WalkNote n;
  n.trail = trail;
  n.trailName = "TAGSPIN.TXT";
  n.position = 3;
  n.offset = offset;
  n.counter = counter;
  n.selected = selected;
  n.selectedOffset = selectedOffset;
  n.selectedLength = selectedLength;
  return walkNoteText(n);
}

class HostileNote : public WalkResume, public ::testing::WithParamInterface<HostileCase> {};

// The trail text file AA, BB, an empty line, DD: position 3 repeats BB, which the genuine note
// names, and whatever the position file's note says the run selects BB.
TEST_P(HostileNote, IsPassedOverWithoutHarm) {
  writeFile("TAGSPIN.TXT", "AA\r\nBB\r\n\r\nDD\r\n");
  runHere(noting);
  runHere(noting);
  const std::optional<std::string> genuine = noteOnPositionFile();
  ASSERT_TRUE(genuine);
  setNote(GetParam().note(*genuine, stampOf("TAGSPIN.TXT")));
  Outcome o = runHere(noting);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.say, "BB\r\n");
  EXPECT_EQ(o.position, "4\r\n");
  EXPECT_EQ(o.log, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileNote,
    ::testing::Values(
        HostileCase{"the genuine note", [](const std::string& g, const FileStamp&) { return g; }},
        HostileCase{"the genuine parts, forged",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 8, 3, true, 4, 2);
                    }},
        HostileCase{"empty", [](const std::string&, const FileStamp&) { return std::string(); }},
        HostileCase{"one byte changed",
                    [](const std::string& g, const FileStamp&) {
                      std::string n = g;
                      n[n.find("offset=") + 7] = '5';
                      return n;
                    }},
        HostileCase{"cut short",
                    [](const std::string& g, const FileStamp&) { return g.substr(0, 60); }},
        HostileCase{
            "NULs and other bytes",
            [](const std::string&, const FileStamp&) { return "\0\xff\r\ntagspin-walk 1\0"s; }},
        HostileCase{
            "longer than a note",
            [](const std::string& g, const FileStamp&) { return g + std::string(2000, ' '); }},
        HostileCase{"an offset beyond the file",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 4000, 3, true, 4, 2);
                    }},
        HostileCase{"an offset inside a line",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 5, 3, true, 0, 2);
                    }},
        HostileCase{"a selected line of another length",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 8, 3, true, 4, 3);
                    }},
        HostileCase{"a selected line inside a line",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 8, 3, true, 5, 1);
                    }},
        HostileCase{"a selected line beyond the offset",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 8, 3, true, 10, 2);
                    }},
        HostileCase{"a counter no walk reaches",
                    [](const std::string&, const FileStamp& stamp) {
                      return forged(stamp, 8, 1e9f, true, 4, 2);
                    }},
        HostileCase{"a stamp of another file",
                    [](const std::string&, const FileStamp& stamp) {
                      FileStamp other = stamp;
                      other.inode += 1;
                      return forged(other, 8, 2, true, 0, 2);
                    }}),
    testing::ByWhat());

TEST_F(WalkResume, TheMarksAndModeOfThePositionFileAreKept) {
  writeFile("TAGSPIN.TXT", kThree);
  writeFile("TAGSPIN.LIN", "1\r\n");
  ASSERT_EQ(::setxattr("TAGSPIN.LIN", "user.DOSATTRIB", "0x20", 4, 0), 0);
  ASSERT_EQ(::chmod("TAGSPIN.LIN", 0640), 0);
  runHere(noting);
  runHere(noting);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_TRUE(noteOnPositionFile());
  char value[16];
  ssize_t n = ::getxattr("TAGSPIN.LIN", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x20");
  struct stat st {};
  ASSERT_EQ(::stat("TAGSPIN.LIN", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A hidden position file is not read, so its note is not either; it is not written over
  // (75) and stays hidden.
  ASSERT_EQ(::setxattr("TAGSPIN.LIN", "user.DOSATTRIB", "0x22", 4, 0), 0);
  Outcome o = runHere(noting);
  EXPECT_EQ(o.say, "BB\r\n");
  EXPECT_EQ(o.position, "3\r\n");
  EXPECT_EQ(o.log, testing::logRecord(75, "TAGSPIN.TXT"));
  n = ::getxattr("TAGSPIN.LIN", "user.DOSATTRIB", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<std::size_t>(n) : 0), "0x22");
}

// The three lines across four runs, as every host gives them.
int rotatesThreeLines(host::FileSystem& fs) {
  writeFile("TAGSPIN.TXT", kThree);
  const char* says[] = {"AA\r\n", "BB\r\n", "CC\r\n", "AA\r\n"};
  const char* positions[] = {"2\r\n", "3\r\n", "1\r\n", "2\r\n"};
  for (int run = 0; run < 4; ++run) {
    Outcome o = runHere(fs);
    if (o.status != 0 || o.say != says[run] || o.position != positions[run] || o.log) {
      return 10 + run;
    }
    if (noteOnPositionFile()) return 20 + run;
  }
  return 0;
}

TEST_F(WalkResume, APositionFileWhereNoAttributeCanBeKeptStillRotates) {
  noting.inject(Fault{Operation::kSetUserAttribute, "", ENOTSUP});
  noting.inject(Fault{Operation::kUserAttribute, "", ENOTSUP});
  EXPECT_EQ(rotatesThreeLines(noting), 0);
  EXPECT_FALSE(noteOnPositionFile());
  EXPECT_EQ(noting.calls(Operation::kSeek), 0);
}

TEST_F(WalkResume, APositionFileOnAFileSystemWithoutAttributesStillRotates) {
  TempDir mountPoint;
  std::string why;
  FaultFileSystem& fs = noting;
  std::optional<int> status = inFileSystemWithoutAttributes(
      mountPoint.path(), [&fs] { return rotatesThreeLines(fs); }, &why);
  if (!status) GTEST_SKIP() << "no file system without extended attributes: " << why;
  EXPECT_EQ(*status, 0);
}

// The program itself, on its own clock: a file left alone for over a second gets its note, and
// the run after takes the walk up from it.
TEST(WalkResumeEndToEnd, TheProgramNotesWhereItStoppedOnceTheFileHasSettled) {
  TempDir dir;
  writeFile("TAGSPIN.TXT", kThree);
  host::sleepMs(1200);  // past the second a file must be left alone for its note
  ASSERT_EQ(testing::runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "2\r\n");
  const std::optional<std::string> note = noteOnPositionFile();
  ASSERT_TRUE(note);
  EXPECT_NE(note->find(" offset=4 counter=40000000 selected=0+2 name=11:TAGSPIN.TXT "),
            std::string::npos)
      << *note;
  ASSERT_EQ(testing::runTagspin(dir.path()).status, 0);
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "BB\r\n");
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_NE(noteOnPositionFile().value_or("").find(" offset=8 counter=40400000 selected=4+2 "),
            std::string::npos);
}

// The same step in both directories.
template <typename Step>
void inBoth(const std::string& root, Step step) {
  for (const char* side : {"/NOTED", "/PLAIN"}) {
    ASSERT_EQ(::chdir((root + side).c_str()), 0);
    step(std::string(side));
  }
}

// Random trail text files, edited between random sequences of runs with and without a base
// name and with hand-written positions; one directory on a host that keeps notes, one on a
// host that keeps none. Every run gives the same in both.
TEST(WalkResumeDifferential, EveryRunGivesWhatTheWalkFromLineOneGives) {
  TempDir root;
  ASSERT_EQ(::mkdir("NOTED", 0755), 0);
  ASSERT_EQ(::mkdir("PLAIN", 0755), 0);
  host::PosixFileSystem posix;
  FaultFileSystem noted(posix);
  FaultFileSystem plain(posix);
  plain.inject(Fault{Operation::kSetUserAttribute, "", ENOTSUP});
  plain.inject(Fault{Operation::kUserAttribute, "", ENOTSUP});
  std::mt19937 random(20240516);
  std::uniform_int_distribution<int> percent(0, 99);
  const char* kPositions[] = {"1",   "2",     "3",  "7",        "2.5", "0",  "-3", "abc",  "",
                              "12x", "1E+07", "40", "16777216", "59",  "60", "61", "&H10", "1e39"};
  int runs = 0;
  std::string savedPosition;
  std::optional<std::string> savedNote;
  for (int round = 0; round < 40; ++round) {
    std::string trail = randomTrail(random, 60);
    std::string news = randomTrail(random, 60);
    inBoth(root.path(), [&](const std::string&) {
      writeFile("TAGSPIN.TXT", trail);
      writeFile("NEWS.TXT", news);
      ::unlink("TAGSPIN.LIN");
      ::unlink("ERROR.LOG");
    });
    for (int step = 0; step < 30; ++step) {
      const int what = percent(random);
      SCOPED_TRACE("round " + std::to_string(round) + ", step " + std::to_string(step) +
                   ", action " + std::to_string(what));
      if (what < 65) {
        std::vector<std::string> arguments;
        if (percent(random) < 15) arguments = {"/XNEWS"};
        // Now and then the host's own clock, by which the files are too new to note.
        noted.shiftClock(percent(random) < 15 ? 0 : kAnHour);
        std::optional<Outcome> withNotes;
        inBoth(root.path(), [&](const std::string& side) {
          Outcome o = runHere(side == "/NOTED" ? noted : plain, arguments);
          if (!withNotes) {
            withNotes = o;
          } else {
            ASSERT_EQ(*withNotes, o);
          }
        });
        ++runs;
        continue;
      }
      const std::string file = percent(random) < 80 ? "TAGSPIN.TXT" : "NEWS.TXT";
      std::string& bytes = file == "TAGSPIN.TXT" ? trail : news;
      const int edit = what % 9;
      if (edit == 0 && !savedPosition.empty()) {
        // A position file put back as an earlier run left it, note and all.
        inBoth(root.path(), [&](const std::string& side) {
          ::unlink("TAGSPIN.LIN");
          writeFile("TAGSPIN.LIN", savedPosition);
          if (side == "/NOTED" && savedNote) setNote(*savedNote);
        });
        continue;
      }
      if (edit == 1) {
        inBoth(root.path(), [&](const std::string& side) {
          std::optional<std::string> position = contentOf("TAGSPIN.LIN");
          if (side == "/NOTED") {
            savedPosition = position.value_or("");
            savedNote = position ? noteOnPositionFile() : std::nullopt;
          }
        });
        continue;
      }
      if (edit == 2) {
        // A hand-written position, written in place: the old note stays on the file.
        const std::string text =
            percent(random) < 50
                ? kPositions[std::uniform_int_distribution<std::size_t>(0, 17)(random)]
                : std::to_string(std::uniform_int_distribution<int>(-2, 70)(random));
        inBoth(root.path(), [&](const std::string&) { writeFile("TAGSPIN.LIN", text + "\r\n"); });
        continue;
      }
      // An edit of a trail text file, made to come later than any state a note was made for.
      std::string before = bytes;
      const std::size_t at =
          bytes.empty() ? 0
                        : std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random);
      const char kBytes[] = {'x', '\r', '\n', '\0', '\x1A', 'y'};
      const char byte = kBytes[std::uniform_int_distribution<int>(0, 5)(random)];
      bool keepTimes = false;
      bool replace = false;
      switch (edit) {
        case 3:  // the same size, the times put back
          keepTimes = true;
          [[fallthrough]];
        case 4:  // the same size
          if (!bytes.empty()) bytes[at] = byte;
          break;
        case 5:  // another size
          if (percent(random) < 50 || bytes.empty()) {
            bytes.insert(at, randomTrail(random, 60).substr(0, 40));
          } else {
            bytes.erase(at, 1 + percent(random) % 30);
          }
          break;
        case 6:  // lines appended
          bytes += "more " + std::to_string(step) + "\r\n\r\nand more\r\n";
          break;
        case 7:  // replaced by a new file, sometimes of the same bytes
          replace = true;
          if (percent(random) < 50) bytes = randomTrail(random, 60);
          break;
        default:  // touched
          break;
      }
      inBoth(root.path(), [&](const std::string& side) {
        const FileStamp old = stampOf(file);
        if (side == "/NOTED") waitForLaterChangeTime(file);
        if (replace) {
          writeFile("NEW.TMP", bytes);
          ASSERT_EQ(::rename("NEW.TMP", file.c_str()), 0);
        } else if (bytes != before || edit == 8) {
          writeFile(file, bytes);
        }
        if (keepTimes) restoreTimes(file, old);
        if (edit == 8) {
          ASSERT_TRUE(testing::touchEntry(file)) << file;
        }
      });
    }
  }
  ASSERT_EQ(::chdir(root.path().c_str()), 0);
  // The notes were taken up on many runs, not just written.
  EXPECT_GT(noted.calls(Operation::kSeek), runs / 4);
  EXPECT_EQ(plain.calls(Operation::kSeek), 0);
}

}  // namespace
}  // namespace tagspin
