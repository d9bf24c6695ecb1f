#include "io/host_errors.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "base/run_error.h"

namespace tagspin {
namespace {

// A host failure, the error number for each action in FileAction's order (the opens, read,
// write and close, a directory on the way, the search), and the program's own words for it
// where the host has none.
struct Row {
  host::Errno error;
  std::array<int16_t, 7> numbers;
  const char* text = nullptr;
};

// A missing file is 53 for Input; creating meets ENOENT only for a vanished directory. A failed
// write is a write fault. ENXIO is also a FIFO nobody serves, EPIPE one whose reader left, and
// ETIMEDOUT a FIFO, terminal or device that kept the run waiting past its deadline. The search
// fails only where the disk gives no answer or an entry another user may have planted is
// refused, as an open of it would be; anything else only means that nothing matches (0).
// clang-format off
constexpr Row kRows[] = {
    // error                 Input    Out  Append  read  write  way  search
    {ENOENT,                {53,      76,  76,     57,   57,    76,  0}},
    {ENOTDIR,               {76,      76,  76,     57,   57,    76,  0}},
    {ELOOP,                 {76,      76,  76,     57,   57,    76,  0}},
    {EACCES,                {75,      75,  75,     75,   75,    75,  0}},
    {EPERM,                 {75,      75,  75,     75,   75,    75,  0}},
    {EISDIR,                {75,      75,  75,     75,   75,    75,  0}},
    {host::kUntrustedLink,  {75,      75,  75,     75,   75,    75,  75},
     "a symbolic link not of the run's user, root or the board's owner (or one of /proc, or one "
     "with other names where others may write) is not followed"},
    {host::kUntrustedFile,  {75,      75,  75,     75,   75,    75,  75},
     "not used: a FIFO, a device, a file written in place and TAGSPIN.CFG must be the run's "
     "user's, root's or the board owner's with one name, and a file read with other names must "
     "be readable by all"},
    {host::kMarkedFile,     {75,      75,  75,     75,   75,    75,  0},
     "the file is marked hidden or system and is not written over"},
    {EAGAIN,                {70,      70,  70,     70,   70,    70,  0}},  // a lock held elsewhere
    {ETXTBSY,               {70,      70,  70,     70,   70,    70,  0}},
    {EROFS,                 {70,      70,  70,     70,   70,    70,  0}},  // write-protected
    {EMFILE,                {67,      67,  67,     67,   67,    67,  0}},
    {ENFILE,                {67,      67,  67,     67,   67,    67,  0}},
    {ENOMEM,                {7,       7,   7,      7,    7,     7,   0}},
    {ENOSPC,                {61,      61,  61,     61,   61,    61,  0}},  // a short write too
    {EDQUOT,                {61,      61,  61,     61,   61,    61,  0}},
    {EFBIG,                 {61,      61,  61,     61,   61,    61,  0}},
    {ENAMETOOLONG,          {64,      64,  64,     64,   64,    64,  0}},
    {EIO,                   {57,      57,  57,     57,   25,    57,  57}},
    {ENOMEDIUM,             {71,      71,  71,     71,   71,    71,  71}},  // not ready
    {EMEDIUMTYPE,           {72,      72,  72,     72,   72,    72,  72}},  // unknown medium
    {ENXIO,                 {68,      68,  68,     68,   68,    68,  68}},  // unknown unit
    {ETIMEDOUT,             {68,      68,  68,     68,   68,    68,  68}},
    {ENODEV,                {68,      68,  68,     68,   68,    68,  68}},
    {EPIPE,                 {68,      68,  68,     68,   68,    68,  68}},
};
constexpr Row kAnythingElse = {0, {53, 67, 75, 57, 57, 53, 0}};
// clang-format on

const Row& rowFor(host::Errno error) {
  for (const Row& row : kRows) {
    if (row.error == error) return row;
  }
  return kAnythingElse;
}

}  // namespace

int16_t errorNumberFor(FileAction action, host::Errno error) {
  return rowFor(error).numbers[static_cast<std::size_t>(action)];
}

std::string hostErrorText(host::Errno error) {
  const char* text = rowFor(error).text;
  return text != nullptr ? text : std::strerror(error);
}

// The host answers EAGAIN for a lock held elsewhere and EACCES for a file whose owner write
// bit is clear; any other EACCES while a file is created or replaced comes from its directory.
Cause causeFor(FileAction action, host::Errno error, const host::Attributes& target) {
  if (error == EAGAIN) return Cause::kLockedElsewhere;
  if (action == FileAction::kFindPath && (error == ENOENT || error == ENOTDIR)) {
    return Cause::kMissingDirectory;
  }
  if (error != EACCES) return Cause::kNone;
  if (action != FileAction::kOpenOutput && action != FileAction::kOpenAppend) return Cause::kNone;
  if (target.kind == host::Kind::kFile && target.readOnly) return Cause::kReadOnlyFile;
  if (target.kind == host::Kind::kMissing ||
      (action == FileAction::kOpenOutput && target.kind == host::Kind::kFile)) {
    return Cause::kDirectoryNotWritable;
  }
  return Cause::kNone;
}

RunError runErrorFor(FileAction action, host::Errno error, const host::Attributes& target) {
  return RunError(errorNumberFor(action, error), error, causeFor(action, error, target));
}

void raiseIfFailed(FileAction action, host::Errno error, const host::Attributes& target) {
  if (error != 0) throw runErrorFor(action, error, target);
}

}  // namespace tagspin
