// The one place where a host failure (an errno value, or one of the host layer's own refusals)
// becomes the program's error number and the words for it, by what the program was doing when
// the host refused.
#pragma once

#include <cstdint>
#include <string>

#include "base/run_error.h"
#include "host/files/file_system.h"

namespace tagspin {

enum class FileAction {
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kRead,
  kWrite,     // writing bytes, and the flush and close that put them into the file
  kFindPath,  // finding the directories on the way to a file, as an open does
  kSearch,    // the directory search behind the existence test
};

// The error number for a host failure during action; 0 for a failure of the directory search
// that only means that nothing matches.
[[nodiscard]] int16_t errorNumberFor(FileAction action, host::Errno error);

// The host failure in words: the program's own for its refusals, else the host's text.
[[nodiscard]] std::string hostErrorText(host::Errno error);

// Whether the host refused an entry another user may have planted (a link or file of theirs in
// a directory others may write).
[[nodiscard]] inline bool isUntrusted(host::Errno error) {
  return error == host::kUntrustedLink || error == host::kUntrustedFile;
}

// What the host's refusal means where errno alone does not say it: a lock held elsewhere, a
// missing directory on the way, a read-only file, or a directory that refuses a new file
// (target is what the name named).
[[nodiscard]] Cause causeFor(FileAction action, host::Errno error, const host::Attributes& target);

// The RunError for a host failure: errorNumberFor(action, error), the host failure itself and
// its cause.
[[nodiscard]] RunError runErrorFor(FileAction action, host::Errno error,
                                   const host::Attributes& target = {});

// Raises runErrorFor(action, error, target), unless error is 0.
void raiseIfFailed(FileAction action, host::Errno error, const host::Attributes& target = {});

}  // namespace tagspin
