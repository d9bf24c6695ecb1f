/*
 * Pins down how a host failure becomes an error number, a cause and a text. The first three tests
 * take the cause, the raised RunError and the words in turn, with hand-picked cases. The
 * parameterised test then runs once for each ErrnoRow and compares all seven actions with numbers
 * written out here, not read from the table under test. A deliberate change to a number in that
 * table therefore has to be made here as well.
 */
#include "io/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

namespace tagspin {
namespace {

using host::Attributes;
using host::Kind;

// Sets just the two attributes causeFor looks at; the others keep their defaults.
Attributes target(Kind kind, bool readOnly = false) {
  Attributes a;
  a.kind = kind;
  a.readOnly = readOnly;
  return a;
}

// The cases follow the order of decisions in causeFor. EAGAIN gives its cause whatever the action,
// a missing directory is told only for kFindPath, and after that only EACCES on an open for output
// or append can have a cause. The kNone cases guard the edges of those rules, where a guess would
// mislead the user.
TEST(HostErrors, TellTheCauseWhereErrnoAloneDoesNot) {
  struct Case {
    FileAction action;
    host::Errno error;
    Attributes target;
    Cause cause;
  };
  // Output and append differ on a writable file: with EACCES, kOpenOutput blames the directory,
  // while kOpenAppend gives no cause. A read-only file gives kReadOnlyFile for both, as that test
  // comes first.
  const Case cases[] = {
      {FileAction::kOpenInput, EAGAIN, target(Kind::kFile), Cause::kLockedElsewhere},
      {FileAction::kWrite, EAGAIN, target(Kind::kFile), Cause::kLockedElsewhere},
      {FileAction::kOpenOutput, EACCES, target(Kind::kFile, true), Cause::kReadOnlyFile},
      {FileAction::kOpenAppend, EACCES, target(Kind::kFile, true), Cause::kReadOnlyFile},
      // Replacing a writable file, or creating a missing one, is refused by the directory.
      {FileAction::kOpenOutput, EACCES, target(Kind::kFile), Cause::kDirectoryNotWritable},
      {FileAction::kOpenOutput, EACCES, target(Kind::kMissing), Cause::kDirectoryNotWritable},
      {FileAction::kOpenAppend, EACCES, target(Kind::kMissing), Cause::kDirectoryNotWritable},
      // A writable file that refuses to be opened in place refuses by itself.
      {FileAction::kOpenAppend, EACCES, target(Kind::kFile), Cause::kNone},
      {FileAction::kOpenInput, EACCES, target(Kind::kFile), Cause::kNone},
      {FileAction::kOpenOutput, EACCES, target(Kind::kSpecial), Cause::kNone},
      {FileAction::kOpenOutput, EISDIR, target(Kind::kDirectory), Cause::kNone},
      {FileAction::kOpenOutput, ENOSPC, target(Kind::kMissing), Cause::kNone},
      // A directory on the way that is missing, or is none; an open meeting ENOENT says nothing.
      {FileAction::kFindPath, ENOENT, target(Kind::kMissing), Cause::kMissingDirectory},
      {FileAction::kFindPath, ENOTDIR, target(Kind::kMissing), Cause::kMissingDirectory},
      {FileAction::kFindPath, ELOOP, target(Kind::kMissing), Cause::kNone},
      {FileAction::kOpenOutput, ENOENT, target(Kind::kMissing), Cause::kNone},
      {FileAction::kOpenInput, host::kUntrustedFile, target(Kind::kFile), Cause::kNone},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace has to tell the cases apart. The
    // action shows as its position in FileAction, for example 1 for kOpenOutput.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.action) << ", errno " << c.error);
    EXPECT_EQ(causeFor(c.action, c.error, c.target), c.cause);
  }
}

// Follows one failure through the whole chain: raiseIfFailed throws what runErrorFor builds from
// the number, the errno value and the cause.
TEST(HostErrors, ARaisedFailureCarriesItsNumberErrnoAndCause) {
  try {
    raiseIfFailed(FileAction::kOpenOutput, EACCES, target(Kind::kMissing));
    // Reached only if nothing was thrown. FAIL ends the test here, which would otherwise pass
    // without having checked any of the expectations in the handler.
    FAIL() << "nothing raised";
  } catch (const RunError& error) {
    // EACCES is 75 for each open; it is the missing target that makes the directory the cause.
    EXPECT_EQ(error.number(), 75);
    EXPECT_EQ(error.hostError(), EACCES);
    EXPECT_EQ(error.cause(), Cause::kDirectoryNotWritable);
  }
  // Zero must return before any lookup. It has no row of its own, so it would fall to
  // kAnythingElse and raise 57 for a read that succeeded.
  EXPECT_NO_THROW(raiseIfFailed(FileAction::kRead, 0));
}

// The program's own refusals are told in its own words, every errno value in the host's.
TEST(HostErrors, TellEachFailureInWords) {
  // The refusals are compared in full, so rewording one in the table means changing it here too.
  EXPECT_EQ(hostErrorText(host::kUntrustedLink),
            "a symbolic link not of the run's user, root or the board's owner (or one of /proc, "
            "or one with other names where others may write) is not followed");
  EXPECT_EQ(hostErrorText(host::kUntrustedFile),
            "not used: a FIFO, a device, a file written in place and TAGSPIN.CFG must be the "
            "run's user's, root's or the board owner's with one name, and a file read with other "
            "names must be readable by all");
  EXPECT_EQ(hostErrorText(host::kMarkedFile),
            "the file is marked hidden or system and is not written over");
  // ENOENT has a row without a text and EXDEV has no row at all; both end at strerror. The
  // expected words are therefore those of the C library and depend on its locale.
  EXPECT_EQ(hostErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(hostErrorText(EXDEV), "Invalid cross-device link");
  // The refusal stays available as the host error, although its number 75 is shared with EACCES
  // and others, so the words can still be found from the RunError.
  const RunError refused = runErrorFor(FileAction::kOpenOutput, host::kMarkedFile);
  EXPECT_EQ(refused.number(), 75);
  EXPECT_EQ(refused.hostError(), host::kMarkedFile);
}

// The table itself, row by row: each host failure and what it is for each action, written out
// as the numbers a user sees.
struct ErrnoRow {
  // Labels the row in failure messages and becomes the suffix of the generated test's name, so it
  // must be unique among the rows.
  const char* name;
  host::Errno error;
  // The columns stand in the order of FileAction. Rows are filled by position and all seven have
  // one type, so two swapped numbers compile without complaint and show only as a failing test.
  int16_t openInput, openOutput, openAppend, read, write, findPath, search;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ErrnoRow. Without it a failure would print the raw bytes of the row.
void PrintTo(const ErrnoRow& row, std::ostream* out) { *out << row.name; }

class ErrnoTable : public ::testing::TestWithParam<ErrnoRow> {};

// Each action is named here, whereas errorNumberFor uses its value as an index. Reordering
// FileAction without moving the table's columns therefore fails for rows whose numbers differ,
// such as EIO with 25 for a write and 57 elsewhere. The expectations do not stop at a failure, so
// one run shows every wrong column of a row.
TEST_P(ErrnoTable, GivesEachActionItsNumber) {
  const ErrnoRow& row = GetParam();
  EXPECT_EQ(errorNumberFor(FileAction::kOpenInput, row.error), row.openInput);
  EXPECT_EQ(errorNumberFor(FileAction::kOpenOutput, row.error), row.openOutput);
  EXPECT_EQ(errorNumberFor(FileAction::kOpenAppend, row.error), row.openAppend);
  EXPECT_EQ(errorNumberFor(FileAction::kRead, row.error), row.read);
  EXPECT_EQ(errorNumberFor(FileAction::kWrite, row.error), row.write);
  EXPECT_EQ(errorNumberFor(FileAction::kFindPath, row.error), row.findPath);
  EXPECT_EQ(errorNumberFor(FileAction::kSearch, row.error), row.search);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrnoTable,
    ::testing::Values(
        ErrnoRow{"ENOENT", ENOENT, 53, 76, 76, 57, 57, 76, 0},
        ErrnoRow{"ENOTDIR", ENOTDIR, 76, 76, 76, 57, 57, 76, 0},
        ErrnoRow{"ELOOP", ELOOP, 76, 76, 76, 57, 57, 76, 0},
        ErrnoRow{"EACCES", EACCES, 75, 75, 75, 75, 75, 75, 0},
        ErrnoRow{"EPERM", EPERM, 75, 75, 75, 75, 75, 75, 0},
        ErrnoRow{"EISDIR", EISDIR, 75, 75, 75, 75, 75, 75, 0},
        ErrnoRow{"UntrustedLink", host::kUntrustedLink, 75, 75, 75, 75, 75, 75, 75},
        ErrnoRow{"UntrustedFile", host::kUntrustedFile, 75, 75, 75, 75, 75, 75, 75},
        ErrnoRow{"MarkedFile", host::kMarkedFile, 75, 75, 75, 75, 75, 75, 0},
        ErrnoRow{"EAGAIN", EAGAIN, 70, 70, 70, 70, 70, 70, 0},
        ErrnoRow{"ETXTBSY", ETXTBSY, 70, 70, 70, 70, 70, 70, 0},
        ErrnoRow{"EROFS", EROFS, 70, 70, 70, 70, 70, 70, 0},
        ErrnoRow{"EMFILE", EMFILE, 67, 67, 67, 67, 67, 67, 0},
        ErrnoRow{"ENFILE", ENFILE, 67, 67, 67, 67, 67, 67, 0},
        ErrnoRow{"ENOMEM", ENOMEM, 7, 7, 7, 7, 7, 7, 0},
        ErrnoRow{"ENOSPC", ENOSPC, 61, 61, 61, 61, 61, 61, 0},
        ErrnoRow{"EDQUOT", EDQUOT, 61, 61, 61, 61, 61, 61, 0},
        ErrnoRow{"EFBIG", EFBIG, 61, 61, 61, 61, 61, 61, 0},
        ErrnoRow{"ENAMETOOLONG", ENAMETOOLONG, 64, 64, 64, 64, 64, 64, 0},
        ErrnoRow{"EIO", EIO, 57, 57, 57, 57, 25, 57, 57},
        ErrnoRow{"ENOMEDIUM", ENOMEDIUM, 71, 71, 71, 71, 71, 71, 71},
        ErrnoRow{"EMEDIUMTYPE", EMEDIUMTYPE, 72, 72, 72, 72, 72, 72, 72},
        ErrnoRow{"ENXIO", ENXIO, 68, 68, 68, 68, 68, 68, 68},
        ErrnoRow{"ETIMEDOUT", ETIMEDOUT, 68, 68, 68, 68, 68, 68, 68},
        ErrnoRow{"ENODEV", ENODEV, 68, 68, 68, 68, 68, 68, 68},
        ErrnoRow{"EPIPE", EPIPE, 68, 68, 68, 68, 68, 68, 68},
        ErrnoRow{"AnythingElse", EXDEV, 53, 67, 75, 57, 57, 53, 0}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

}  // namespace
}  // namespace tagspin
