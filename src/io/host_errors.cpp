#include "io/host_errors.h"

#include <cerrno>

#include "base/run_error.h"

namespace tagspin {

// clang-format off
// errno                 open Input  open Output  open Append  read  write/close
// ENOENT                53          76           76           57    57
//   (a missing file is 53 for Input; creating meets ENOENT only for a vanished directory)
// ENOTDIR, ELOOP        76          76           76           57    57
// EACCES, EPERM, EISDIR 75          75           75           75    75
// the host layer's own refusals (an untrusted link or file, a hidden or system file): 75
// EAGAIN, ETXTBSY       70          70           70           70    70   a lock held elsewhere
// EROFS                 70          70           70           70    70   write-protected
// EMFILE, ENFILE        67          67           67           67    67
// ENOMEM                7           7            7            7     7
// ENOSPC, EDQUOT, EFBIG 61          61           61           61    61   a short write too
// ENAMETOOLONG          64          64           64           64    64
// EIO                   57          57           57           57    25   a failed write is a write fault
// ENOMEDIUM             71          71           71           71    71   not ready
// EMEDIUMTYPE           72          72           72           72    72   unknown medium
// ENXIO, ENODEV, EPIPE  68          68           68           68    68   unknown unit, a FIFO
//   nobody serves (ENXIO) or whose reader left (EPIPE); ETIMEDOUT: a FIFO, terminal or device
//   that kept the run waiting past its deadline
// anything else         53          67           75           57    57
// clang-format on
int16_t errorNumberFor(FileAction action, host::Errno error) {
  if (error == host::kUntrustedLink || error == host::kUntrustedFile ||
      error == host::kMarkedFile) {
    return kPathFileAccessError;
  }
  bool opening = action == FileAction::kOpenInput || action == FileAction::kOpenOutput ||
                 action == FileAction::kOpenAppend;
  switch (error) {
    case ENOENT:
      if (action == FileAction::kOpenInput) return kFileNotFound;
      return opening ? kPathNotFound : kDeviceIoError;
    case ENOTDIR:
    case ELOOP:
      return opening ? kPathNotFound : kDeviceIoError;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kPathFileAccessError;
    case EAGAIN:
    case ETXTBSY:
    case EROFS:
      return kPermissionDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOMEM:
      return kOutOfMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case ENAMETOOLONG:
      return kBadFileName;
    case EIO:
      return action == FileAction::kWrite ? kDeviceFault : kDeviceIoError;
    case ENOMEDIUM:
      return kDiskNotReady;
    case EMEDIUMTYPE:
      return kDiskMediaError;
    case ENXIO:
    case ETIMEDOUT:
    case ENODEV:
    case EPIPE:
      return kDeviceUnavailable;
    default:
      switch (action) {
        case FileAction::kOpenInput:
          return kFileNotFound;
        case FileAction::kOpenOutput:
          return kTooManyFiles;
        case FileAction::kOpenAppend:
          return kPathFileAccessError;
        default:
          return kDeviceIoError;
      }
  }
}

bool isDeviceFailure(int16_t number) {
  switch (number) {
    case kDiskNotReady:
    case kDiskMediaError:
    case kDeviceUnavailable:
    case kDeviceFault:
    case kDeviceIoError:
      return true;
    default:
      return false;
  }
}

// The host answers EAGAIN for a lock held elsewhere and EACCES for a file whose owner write
// bit is clear; any other EACCES while a file is created or replaced comes from its directory.
Cause causeFor(FileAction action, host::Errno error, const host::Attributes& target) {
  if (error == EAGAIN) return Cause::kLockedElsewhere;
  if (error == host::kUntrustedLink) return Cause::kUntrustedLink;
  if (error == host::kUntrustedFile) return Cause::kUntrustedFile;
  if (error == host::kMarkedFile) return Cause::kMarkedFile;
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
  // The program's own refusals are refused accesses to the system's eye.
  const bool ownRefusal =
      error == host::kUntrustedLink || error == host::kUntrustedFile || error == host::kMarkedFile;
  return RunError(errorNumberFor(action, error), ownRefusal ? EACCES : error,
                  causeFor(action, error, target));
}

void raiseIfFailed(FileAction action, host::Errno error, const host::Attributes& target) {
  if (error != 0) throw runErrorFor(action, error, target);
}

}  // namespace tagspin
