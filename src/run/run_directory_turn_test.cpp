// The run's turn on the working directory: which files it covers, that nothing is drawn while
// it is held, that a run whose turn cannot be had (the wait ran out, a file system without
// the lock) goes on as it would alone, telling on standard error only why where something in
// the directory kept the turn from it, and that a long queue of slow turns is waited through.
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "host/system/deadline.h"
#include "host/turn/directory_turn.h"
#include "io/console.h"
#include "io/text_file.h"
#include "run/run.h"
#include "run/run_sequence.h"
#include "test_support/child_process.h"
#include "test_support/console_recorder.h"
#include "test_support/fault_file_system.h"
#include "test_support/fault_matrix.h"
#include "test_support/files.h"
#include "test_support/gated_runs.h"
#include "test_support/in_process_run.h"
#include "test_support/streams.h"

namespace tagspin {
namespace {

using host::Errno;
using testing::exists;
using testing::Fault;
using testing::logRecord;
using testing::Operation;
using testing::readFile;

// The real host behind the fault switches, noting the files opened while the run holds the
// working directory and what the screen did meanwhile.
class TurnRecorder : public testing::FaultFileSystem {
 public:
  TurnRecorder(host::FileSystem& base, const ConsoleRecorder& screen)
      : FaultFileSystem(base), screen_(screen) {}

  Errno takeDirectoryTurn(host::TurnPatience patience,
                          std::unique_ptr<host::DirectoryTurn>* turn) override {
    ++asked;
    Errno e = FaultFileSystem::takeDirectoryTurn(patience, turn);
    if (e == 0) {
      ++turns;
      screenAtStart_ = screenWork();
      *turn = std::make_unique<Turn>(std::move(*turn), *this);
    }
    return e;
  }
  Errno openInput(const std::string& path, std::unique_ptr<host::InputFile>* file,
                  std::unique_ptr<host::Found> found = nullptr) override {
    note("read ", path);
    return FaultFileSystem::openInput(path, file, std::move(found));
  }
  Errno openOutput(const std::string& path, std::unique_ptr<host::OutputFile>* file,
                   std::unique_ptr<host::Found> found = nullptr) override {
    note("write ", path);
    return FaultFileSystem::openOutput(path, file, std::move(found));
  }
  Errno openUpdate(const std::string& path, std::unique_ptr<host::UpdateFile>* file) override {
    note("append ", path);
    return FaultFileSystem::openUpdate(path, file);
  }

  int asked = 0;                         // how often the run asked for its turn
  int turns = 0;                         // how often it got it
  std::vector<std::string> duringTurns;  // the files opened while it held the directory
  int drawnDuringTurns = 0;              // screen operations while it held the directory

 private:
  class Turn : public host::DirectoryTurn {
   public:
    Turn(std::unique_ptr<host::DirectoryTurn> real, TurnRecorder& recorder)
        : real_(std::move(real)), recorder_(recorder) {
      recorder_.holding_ = true;
    }
    ~Turn() override {
      recorder_.holding_ = false;
      recorder_.drawnDuringTurns += recorder_.screenWork() - recorder_.screenAtStart_;
    }

   private:
    std::unique_ptr<host::DirectoryTurn> real_;
    TurnRecorder& recorder_;
  };

  int screenWork() const {
    return screen_.glyphs + screen_.scrolls + screen_.clears + screen_.bells + screen_.flushes;
  }
  void note(const char* what, const std::string& path) {
    if (holding_) duringTurns.push_back(what + path.substr(path.rfind('/') + 1));
  }

  const ConsoleRecorder& screen_;
  bool holding_ = false;
  int screenAtStart_ = 0;
};

class DirectoryTurn : public ::testing::Test, public testing::InProcessRun {
 protected:
  void SetUp() override { testing::writeMatrixStart(); }
  int run() { return runOver(host); }

  TurnRecorder host{real, screen};
};

// The probe and the configuration file come before the turn, the status line after it.
TEST_F(DirectoryTurn, CoversThePositionTheWalkAndTheSayFileAndNothingDrawn) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.turns, 1);
  EXPECT_EQ(host.duringTurns, (std::vector<std::string>{"read TAGSPIN.LIN", "read TAGSPIN.TXT",
                                                        "write TAGSPIN.LIN", "write TAGSPIN.SAY"}));
  EXPECT_EQ(host.drawnDuringTurns, 0);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "two\r\n");
}

// The bell sounds before the turn and the cursor goes back after it.
TEST_F(DirectoryTurn, CoversTheErrorLogRecord) {
  std::remove("TAGSPIN.TXT");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.turns, 1);
  EXPECT_EQ(host.duringTurns, std::vector<std::string>{"append ERROR.LOG"});
  EXPECT_EQ(host.drawnDuringTurns, 0);
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));
}

// A failure during the turn gives it up before the report is drawn; the record has a turn of
// its own.
TEST_F(DirectoryTurn, AFailureInTheTurnEndsItBeforeTheReport) {
  host.inject({Operation::kOpenOutput, "TAGSPIN.SAY", EIO});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.turns, 2);
  EXPECT_EQ(host.duringTurns,
            (std::vector<std::string>{"read TAGSPIN.LIN", "read TAGSPIN.TXT", "write TAGSPIN.LIN",
                                      "write TAGSPIN.SAY", "append ERROR.LOG"}));
  EXPECT_EQ(host.drawnDuringTurns, 0);
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(57, "TAGSPIN.SAY"));
}

struct NoTurnCase {
  const char* name;
  Errno refusal;
  const char* errors;  // what standard error gets, once for each run
};

constexpr const char* kKeptFromTurn =
    "tagspin: another process kept the working directory's turn for 5 seconds; this run goes on "
    "without it\n";
constexpr const char* kTurnTooLong =
    "tagspin: the working directory's turn did not come within 60 seconds; this run goes on "
    "without it\n";
constexpr const char* kUnfitTurnFile =
    "tagspin: the working directory's .tagspin.turn is no turn file this run can use, and it may "
    "not remove it; this run goes on without its turn\n";

void PrintTo(const NoTurnCase& c, std::ostream* os) { *os << c.name; }

class WithoutATurn : public DirectoryTurn, public ::testing::WithParamInterface<NoTurnCase> {};

TEST_P(WithoutATurn, TheRunGoesOnAsAlone) {
  host.inject({Operation::kTakeTurn, "", GetParam().refusal});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(host.turns, 0);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), "3\r\n");
  EXPECT_EQ(readFile("TAGSPIN.SAY"), "two\r\n");
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_EQ(screen.clears, 0);
  EXPECT_EQ(streams.output, "");
  EXPECT_EQ(streams.errors, GetParam().errors);

  std::remove("TAGSPIN.TXT");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(host.asked, 2);
  EXPECT_EQ(readFile("ERROR.LOG"), logRecord(53, "TAGSPIN.TXT"));
  EXPECT_EQ(screen.clears, 1);  // the report of 53 only
}

INSTANTIATE_TEST_SUITE_P(Refusals, WithoutATurn,
                         ::testing::Values(NoTurnCase{"WaitRanOut", EAGAIN, kKeptFromTurn},
                                           NoTurnCase{"QueueTooLong", ETIMEDOUT, kTurnTooLong},
                                           NoTurnCase{"UnfitTurnFile", EEXIST, kUnfitTurnFile},
                                           NoTurnCase{"NoSuchLock", ENOLCK, ""},
                                           NoTurnCase{"NotSupported", EOPNOTSUPP, ""},
                                           NoTurnCase{"DirectoryNotWritable", EACCES, ""}),
                         [](const auto& test) { return std::string(test.param.name); });

// A host on which each run holds the turn a while, as on a slow file system: it waits before it
// writes the say file, and keeps what the run wrote there.
class SlowTurnHost : public testing::FaultFileSystem {
 public:
  static constexpr int kHoldMs = 200;

  using FaultFileSystem::FaultFileSystem;
  Errno openOutput(const std::string& path, std::unique_ptr<host::OutputFile>* file,
                   std::unique_ptr<host::Found> found = nullptr) override {
    if (!path.ends_with("TAGSPIN.SAY")) {
      return FaultFileSystem::openOutput(path, file, std::move(found));
    }
    host::sleepMs(kHoldMs);
    const Errno e = FaultFileSystem::openOutput(path, file, std::move(found));
    if (e == 0) *file = std::make_unique<Kept>(std::move(*file), said);
    return e;
  }

  std::string said;  // what the run wrote into its say file

 private:
  class Kept : public host::OutputFile {
   public:
    Kept(std::unique_ptr<host::OutputFile> real, std::string& bytes)
        : real_(std::move(real)), bytes_(bytes) {}
    Errno write(const char* data, std::size_t n) override {
      bytes_.append(data, n);
      return real_->write(data, n);
    }
    Errno close() override { return real_->close(); }
    bool placed() const override { return real_->placed(); }

   private:
    std::unique_ptr<host::OutputFile> real_;
    std::string& bytes_;
  };
};

// Runs let loose together on such a host in a queue longer than the five seconds one holder may
// keep the turn (40 turns of 0.2 s: 8 s in all): each waits through the runs ahead of it, which
// all pass the turn on, and every run hands out a line of its own, saying nothing. As in a
// fresh directory, where each holder takes its turn file away as it lets go; so where the turn
// file stays, another user's in a sticky directory, which no run of the member's may take away.
struct QueueCase {
  const char* name;
  bool fileStays;
};

void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class SlowTurns : public ::testing::TestWithParam<QueueCase> {};

TEST_P(SlowTurns, AQueueLongerThanOneHoldersPatienceHandsOutALineEach) {
  constexpr int kRuns = 40;
  constexpr int kMember = 1234, kBoard = 1234, kOtherMember = 1235;
  const bool stays = GetParam().fileStays;
  if (stays && ::geteuid() != 0) GTEST_SKIP() << "another user's turn file needs root";
  testing::TempDir results;
  testing::TempDir board;
  testing::writeFile("TAGSPIN.TXT", testing::numberedTrailText(100));
  if (stays) {
    ASSERT_EQ(::chmod(results.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(".", 0, kBoard), 0);
    ASSERT_EQ(::chmod(".", 03775), 0);
    testing::writeFile(host::kTurnFileName, "");
    ASSERT_EQ(::chown(host::kTurnFileName, kOtherMember, kBoard), 0);
    ASSERT_EQ(::chmod(host::kTurnFileName, 0660), 0);
  }
  const std::int64_t startMs = host::monotonicMs();
  testing::Gate gate;
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string result = results.path() + "/" + std::to_string(i);
    const pid_t child = testing::startAtGate(gate, [&] {
      if (stays && (::setgroups(0, nullptr) != 0 || ::setresgid(kBoard, kBoard, kBoard) != 0 ||
                    ::setresuid(kMember, kMember, kMember) != 0)) {
        return 120;
      }
      host::PosixFileSystem real;
      SlowTurnHost slow(real);
      testing::RecordingStreams streams;
      ConsoleRecorder screen;
      Console console{25, 80, 25, 1, &screen};
      FileTable table(slow);
      tagspin::Run run(table, streams, console, {});
      const int status = runOnce(run);
      testing::writeFile(result, slow.said + "|" + streams.errors);
      return status;
    });
    ASSERT_GT(child, 0);
    runs.push_back(child);
  }
  gate.open();
  std::set<std::string> said;
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(testing::waitForExit(runs[i]), 0);
    const std::string result = readFile(results.path() + "/" + std::to_string(i));
    const std::size_t bar = result.find('|');
    ASSERT_NE(bar, std::string::npos) << result;
    EXPECT_EQ(result.substr(bar + 1), "") << "run " << i;
    said.insert(result.substr(0, bar));
  }
  std::printf("[ info ] %d runs holding the turn %d ms each took %lld ms in all\n", kRuns,
              SlowTurnHost::kHoldMs, static_cast<long long>(host::monotonicMs() - startMs));
  std::set<std::string> expected;
  for (int n = 1; n <= kRuns; ++n) expected.insert(testing::numberedLine(n) + "\r\n");
  EXPECT_EQ(said, expected);
  EXPECT_EQ(readFile("TAGSPIN.LIN"), std::to_string(kRuns + 1) + "\r\n");
  EXPECT_FALSE(exists("ERROR.LOG"));
  EXPECT_EQ(exists(host::kTurnFileName), stays);
}

INSTANTIATE_TEST_SUITE_P(TurnFiles, SlowTurns,
                         ::testing::Values(QueueCase{"TakenAwayByEachHolder", false},
                                           QueueCase{"AnotherUsersThatStays", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tagspin
