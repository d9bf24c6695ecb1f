// The one place where a host failure (an errno value) becomes the program's
// error number, by what the program was doing when the host refused.
#pragma once

#include <cstdint>

#include "base/run_error.h"
#include "host/file_system.h"

namespace tagspin {

enum class FileAction {
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kRead,
  kWrite,  // writing bytes, and the flush and close that put them into the file
};

// The error number for a host failure during action.
int16_t errorNumberFor(FileAction action, host::Errno error);

// Whether the error number tells of a failing disk or device (not ready, unknown medium,
// unknown unit, write fault, any other device failure) rather than of a file or directory.
bool isDeviceFailure(int16_t number);

// Whether the host refused an entry another user may have planted (a link or file of theirs in
// a directory others may write).
inline bool isUntrusted(host::Errno error) {
  return error == host::kUntrustedLink || error == host::kUntrustedFile;
}

// What the host's refusal means where errno alone does not say it: a lock held elsewhere, a
// read-only file, or a directory that refuses a new file (target is what the name named).
Cause causeFor(FileAction action, host::Errno error, const host::Attributes& target);

// The RunError for a host failure: errorNumberFor(action, error), the errno (EACCES for the host
// layer's own refusals) and its cause.
RunError runErrorFor(FileAction action, host::Errno error, const host::Attributes& target = {});

// Raises runErrorFor(action, error, target), unless error is 0.
void raiseIfFailed(FileAction action, host::Errno error, const host::Attributes& target = {});

}  // namespace tagspin
