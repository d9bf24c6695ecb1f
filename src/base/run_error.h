// The failure every operation of a run raises: an error number from 1 to 255.
#pragma once

#include <cstdint>
#include <exception>

namespace tagspin {

// Error numbers the program raises; their texts live in the error message table.
enum ErrorNumber : int16_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// What a failure's number alone does not tell a person, where the program knows it.
enum class Cause : std::uint8_t {
  kNone,
  kLockedElsewhere,           // another process holds a lock on the file
  kReadOnlyFile,              // the file's owner write bit is clear
  kDirectoryNotWritable,      // the directory refuses a new file (or the replacement of one)
  kMissingDirectory,          // a directory of the path does not exist
  kLineTooLong,               // a line beyond the longest one a read gives whole
  kLineTooLongWithLineFeeds,  // the same, and the line holds line feeds (Unix line ends)
  kUntrustedLink,             // a link on the way whose owner the run does not trust
  kUntrustedFile,             // a file, FIFO or device the run may not use so (owner, names)
  kMarkedFile,                // the file is marked hidden or system
};

// Raised, never returned: the run's trap decides what a failure does. Besides its number it
// may carry the host's errno value and a cause, for the message on standard error.
class RunError : public std::exception {
 public:
  explicit RunError(int16_t number, int hostError = 0, Cause cause = Cause::kNone) noexcept
      : number_(number), hostError_(hostError), cause_(cause) {}
  int16_t number() const noexcept { return number_; }
  // The errno value of the system call that failed; 0 when no system call failed.
  int hostError() const noexcept { return hostError_; }
  Cause cause() const noexcept { return cause_; }
  const char* what() const noexcept override { return "tagspin run error"; }

 private:
  int16_t number_;
  int hostError_;
  Cause cause_;
};

}  // namespace tagspin
