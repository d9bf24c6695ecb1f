// The failure every operation of a run raises: an error number from 1 to 255.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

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
};

// The file a failure concerns: the name as the run gave it, the host path it mapped to (as far
// as it was found; empty when the name did not pass the check) and, for a line read, the
// number of that line (0 otherwise).
struct FailedFile {
  std::string name = {};
  std::string hostPath = {};
  std::uint64_t line = 0;
};

// Raised, never returned: the run's trap decides what a failure does. Besides its number it
// may carry the host's errno value, a cause and its file, for the message on standard error.
class RunError : public std::exception {
 public:
  explicit RunError(int16_t number, int hostError = 0, Cause cause = Cause::kNone) noexcept
      : number_(number), hostError_(hostError), cause_(cause) {}
  int16_t number() const noexcept { return number_; }
  // The errno value of the system call that failed (or the host layer's own refusal); 0 when
  // no system call failed.
  int hostError() const noexcept { return hostError_; }
  Cause cause() const noexcept { return cause_; }
  // The file the failure concerns; an empty name when it concerned none.
  [[nodiscard]] FailedFile file() const { return file_ ? *file_ : FailedFile{}; }
  // Adds what file tells and the failure does not know yet: where it was raised the path was
  // known, say, and above it the name.
  RunError& concerning(const FailedFile& file) {
    FailedFile known = this->file();
    if (known.name.empty()) known.name = file.name;
    if (known.hostPath.empty()) known.hostPath = file.hostPath;
    if (known.line == 0) known.line = file.line;
    file_ = std::make_shared<const FailedFile>(std::move(known));
    return *this;
  }
  const char* what() const noexcept override { return "tagspin run error"; }

 private:
  int16_t number_;
  int hostError_;
  Cause cause_;
  std::shared_ptr<const FailedFile> file_;  // shared, so that copying a failure cannot fail
};

}  // namespace tagspin
