// The fault wrapper fails each call of the host's interface cleanly when a fault is armed at it:
// the call answers the armed error and has no effect of its own. The file a failed replacement
// aimed at keeps its old bytes, a replacement whose write failed is abandoned, no temporary file
// stays behind, and the working directory is free again once the objects go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/files/posix_file_system.h"
#include "test_support/child_process.h"
#include "test_support/fault_file_system.h"
#include "test_support/files.h"

namespace tagspin::testing {
namespace {

// An answer none of the calls below gives on its own.
constexpr Errno kArmed = ENOMEDIUM;

// Where one pass over the calls stopped, and what it left.
struct Pass {
  std::string failedCall;  // empty when every call went through
  Errno error = 0;
  // What closing gave after the write failed (a replacement that failed is abandoned).
  Errno closeAfterFailedWrite = 0;
};

// Makes every call of the host's interface once, in the order a run makes them: the names, the
// directory's turn and its sweep, reading OLD.TXT (the clock first), replacing it, and writing
// LOG.TXT in place.
// Stops at the first call that fails; the objects go with the pass.
Pass callEverything(FileSystem& fs) {
  Pass pass;
  // Whether the call went through (answered 0 or one of the answers that are no failure).
  auto through = [&pass](const char* call, Errno error, std::initializer_list<Errno> fine = {}) {
    if (error == 0 || std::find(fine.begin(), fine.end(), error) != fine.end()) return true;
    pass.failedCall = call;
    pass.error = error;
    return false;
  };
  Attributes attributes;
  if (!through("look", fs.look("OLD.TXT", host::Marks::kRead, &attributes))) return pass;
  std::vector<std::string> names;
  if (!through("listDirectory", fs.listDirectory("", &names))) return pass;
  std::unique_ptr<DirectoryTurn> hold;
  if (!through("takeDirectoryTurn", fs.takeDirectoryTurn({}, &hold))) return pass;
  fs.sweepStaleFiles(&names);  // never fails: what cannot be looked at stays

  std::unique_ptr<InputFile> in;
  if (!through("openInput", fs.openInput("OLD.TXT", &in))) return pass;
  Timestamp now;
  if (!through("now", host::walkNoteSide(*in).now(&now))) return pass;
  FileStamp stamp;
  if (!through("stamp", in->stamp(&stamp))) return pass;
  char buffer[64];
  std::size_t got = 0;
  std::uint64_t hole = 0;
  if (!through("skipHole", in->skipHole(&hole))) return pass;
  if (!through("read", in->read(buffer, sizeof buffer, &got))) return pass;
  if (!through("seek", host::walkNoteSide(*in).seek(0))) return pass;
  std::string value;
  // A file without the attribute, or a file system without any, is no failure.
  if (!through("userAttribute",
               host::walkNoteSide(*in).userAttribute("user.tagspin.walk", 64, &value),
               {ENODATA, ENOTSUP})) {
    return pass;
  }

  std::unique_ptr<OutputFile> out;
  if (!through("openOutput", fs.openOutput("OLD.TXT", &out))) return pass;
  if (!through("setUserAttribute",
               host::walkNoteSide(*out).setUserAttribute("user.tagspin.walk", "x"), {ENOTSUP})) {
    return pass;
  }
  if (!through("write", out->write("new\r\n", 5))) {
    pass.closeAfterFailedWrite = out->close();
    return pass;
  }
  if (!through("close", out->close())) return pass;

  std::unique_ptr<UpdateFile> log;
  if (!through("openUpdate", fs.openUpdate("LOG.TXT", &log))) return pass;
  if (!through("readAt", log->readAt(0, buffer, 4, &got))) return pass;
  if (!through("writeAt", log->writeAt(0, "AB", 2))) return pass;
  std::uint64_t at = 0;
  if (!through("append", log->append("CD", 2, &at))) return pass;
  if (!through("updateClose", log->close())) return pass;
  return pass;
}

// The calls the pass makes, armed one at a time: the nth call of its kind (from 0), and what
// the files hold after the pass stopped there.
struct ArmedCall {
  const char* call;
  Operation operation;
  int nth;
  const char* old;  // OLD.TXT
  const char* log;  // LOG.TXT
};

void PrintTo(const ArmedCall& c, std::ostream* out) { *out << c.call; }

constexpr const char* kOld = "old\r\n";
constexpr const char* kNew = "new\r\n";

const ArmedCall kArmedCalls[] = {
    {"look", Operation::kLook, 0, kOld, "xxxx"},
    {"listDirectory", Operation::kListDirectory, 0, kOld, "xxxx"},
    {"takeDirectoryTurn", Operation::kTakeTurn, 0, kOld, "xxxx"},
    {"openInput", Operation::kOpenInput, 0, kOld, "xxxx"},
    {"now", Operation::kClock, 0, kOld, "xxxx"},
    {"stamp", Operation::kStamp, 0, kOld, "xxxx"},
    {"skipHole", Operation::kSkipHole, 0, kOld, "xxxx"},
    {"read", Operation::kRead, 0, kOld, "xxxx"},
    {"seek", Operation::kSeek, 0, kOld, "xxxx"},
    {"userAttribute", Operation::kUserAttribute, 0, kOld, "xxxx"},
    {"openOutput", Operation::kOpenOutput, 0, kOld, "xxxx"},
    {"setUserAttribute", Operation::kSetUserAttribute, 0, kOld, "xxxx"},
    {"write", Operation::kWrite, 0, kOld, "xxxx"},
    {"close", Operation::kClose, 0, kOld, "xxxx"},
    {"openUpdate", Operation::kOpenUpdate, 0, kNew, "xxxx"},
    {"readAt", Operation::kRead, 1, kNew, "xxxx"},
    {"writeAt", Operation::kWrite, 1, kNew, "xxxx"},
    {"append", Operation::kWrite, 2, kNew, "ABxx"},
    // Closing a file written in place releases it whatever it answers; the bytes are in it.
    {"updateClose", Operation::kClose, 1, kNew, "ABxxCD"},
};

class FaultWrapperCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile("OLD.TXT", kOld);
    writeFile("LOG.TXT", "xxxx");
  }

  // Whether another process can take the working directory at once.
  static bool directoryFree() {
    return runInChild([] {
             host::PosixFileSystem other;
             std::unique_ptr<DirectoryTurn> hold;
             return other.takeDirectoryTurn({}, &hold) == 0 && hold ? 0 : 1;
           }) == 0;
  }

  TempDir dir;
  host::PosixFileSystem real;
  FaultFileSystem faults{real};
};

// With nothing armed every call reaches the host, and the pass makes each call the table arms
// (so many of each kind).
TEST_F(FaultWrapperCalls, WithNothingArmedEveryCallReachesTheHost) {
  const Pass pass = callEverything(faults);
  EXPECT_EQ(pass.failedCall, "");
  EXPECT_EQ(pass.error, 0);
  EXPECT_EQ(readFile("OLD.TXT"), kNew);
  EXPECT_EQ(readFile("LOG.TXT"), "ABxxCD");
  for (Operation operation = Operation::kLook; operation != Operation::kOperationCount;
       operation = static_cast<Operation>(static_cast<int>(operation) + 1)) {
    // The late close is asked after the one replacement that went in place.
    const auto armed =
        operation == Operation::kLateClose
            ? 1
            : std::count_if(std::begin(kArmedCalls), std::end(kArmedCalls),
                            [&](const ArmedCall& c) { return c.operation == operation; });
    EXPECT_EQ(faults.calls(operation), armed) << "operation " << static_cast<int>(operation);
  }
}

class FaultArmedAt : public FaultWrapperCalls, public ::testing::WithParamInterface<ArmedCall> {};

TEST_P(FaultArmedAt, FailsThatCallCleanly) {
  const ArmedCall& c = GetParam();
  faults.inject({c.operation, "", kArmed, c.nth});
  const Pass pass = callEverything(faults);
  EXPECT_EQ(pass.failedCall, c.call);
  EXPECT_EQ(pass.error, kArmed);
  // The armed call was the last of its kind: the pass stopped there.
  EXPECT_EQ(faults.calls(c.operation), c.nth + 1);
  if (pass.failedCall == "write") {
    EXPECT_NE(pass.closeAfterFailedWrite, 0);
  }
  EXPECT_EQ(readFile("OLD.TXT"), c.old);
  EXPECT_EQ(readFile("LOG.TXT"), c.log);
  EXPECT_EQ(hiddenEntriesOf(dir.path()), std::set<std::string>{});
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"LOG.TXT", "OLD.TXT"}));
  EXPECT_TRUE(directoryFree());
}

INSTANTIATE_TEST_SUITE_P(EachCall, FaultArmedAt, ::testing::ValuesIn(kArmedCalls),
                         [](const auto& test) { return std::string(test.param.call); });

}  // namespace
}  // namespace tagspin::testing
