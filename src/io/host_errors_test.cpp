/*
 * Checks the cause that a host failure is given and the exception that carries it. The first test
 * calls causeFor directly with pairs of action and errno, where the kind of the target and its
 * read-only mark decide between causes. The second goes through raiseIfFailed, and so through
 * errorNumberFor and causeFor together.
 */
#include "io/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tagspin {
namespace {

using host::Attributes;
using host::Kind;

// Sets the two fields that causeFor reads and leaves the others at their defaults.
Attributes target(Kind kind, bool readOnly = false) {
  Attributes a;
  a.kind = kind;
  a.readOnly = readOnly;
  return a;
}

TEST(HostErrors, TellTheCauseWhereErrnoAloneDoesNot) {
  struct Case {
    FileAction action;
    host::Errno error;
    Attributes target;
    Cause cause;
  };
  // The same EACCES gives three different results here, depending on the action and the target;
  // EAGAIN gives one whatever the action.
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
      {FileAction::kOpenOutput, EACCES, target(Kind::kDevice), Cause::kNone},
      {FileAction::kOpenOutput, EISDIR, target(Kind::kDirectory), Cause::kNone},
      {FileAction::kOpenOutput, ENOSPC, target(Kind::kMissing), Cause::kNone},
  };
  for (const Case& c : cases) {
    // Names the row by its action's position in FileAction, from 0, and its errno.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.action) << ", errno " << c.error);
    EXPECT_EQ(causeFor(c.action, c.error, c.target), c.cause);
  }
}

TEST(HostErrors, ARaisedFailureCarriesItsNumberErrnoAndCause) {
  try {
    // The missing target is what turns EACCES into a directory cause; the number 75 does not
    // depend on it.
    raiseIfFailed(FileAction::kOpenOutput, EACCES, target(Kind::kMissing));
    FAIL() << "nothing raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), 75);
    EXPECT_EQ(error.hostError(), EACCES);
    EXPECT_EQ(error.cause(), Cause::kDirectoryNotWritable);
  }
  // An error of 0 means success, so nothing is thrown.
  EXPECT_NO_THROW(raiseIfFailed(FileAction::kRead, 0));
}

}  // namespace
}  // namespace tagspin
