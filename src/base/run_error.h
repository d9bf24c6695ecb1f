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

// Raised, never returned: the run's trap decides what a failure does.
class RunError : public std::exception {
 public:
  explicit RunError(int16_t number) noexcept : number_(number) {}
  int16_t number() const noexcept { return number_; }
  const char* what() const noexcept override { return "tagspin run error"; }

 private:
  int16_t number_;
};

}  // namespace tagspin
