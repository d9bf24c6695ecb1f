#include "errors/diagnostic.h"

#include <cstring>

#include "errors/error_messages.h"

namespace tagspin {
namespace {

std::string causeText(const FailureFacts& f) {
  const std::string line = "line " + std::to_string(f.line);
  switch (f.cause) {
    case Cause::kLockedElsewhere:
      return "locked by another process";
    case Cause::kReadOnlyFile:
      return "the file is read-only";
    case Cause::kDirectoryNotWritable:
      return "directory not writable";
    case Cause::kMissingDirectory:
      return "directory not found";
    case Cause::kLineTooLong:
      return (f.line > 0 ? line : std::string("a line")) + " is longer than 32,766 bytes";
    case Cause::kLineTooLongWithLineFeeds:
      return (f.line > 0 ? line : std::string("a line")) +
             " is longer than 32,766 bytes and holds line feeds: a file with Unix line ends "
             "reads as one line; convert it with unix2dos (Debian package dos2unix)";
    case Cause::kUntrustedLink:
      return "a symbolic link of another user in a directory others may write is not followed";
    case Cause::kUntrustedFile:
      return "in a directory others may write, another user's file, FIFO or device, or a file "
             "with other names, is not written or opened";
    case Cause::kMarkedFile:
      return "the file is marked hidden or system and is not written over";
    case Cause::kNone:
      break;
  }
  return std::string();
}

// What a number raised without a system call means for the file.
std::string numberText(int16_t number) {
  switch (number) {
    case kOverflow:
      return "the number is beyond single precision";
    case kOutOfMemory:
      return "no memory left";
    case kTypeMismatch:
      return "the number has a type suffix that does not fit it";
    case kOutOfStringSpace:
      return "no memory left for the line";
    case kFileAlreadyOpen:
      return "the file is already open";
    case kInputPastEnd:
      return "no line to read (the file is empty, or 0x1A comes first)";
    case kBadFileName:
      return "not a valid DOS name (8.3, no \" + , : ; < = > [ ] |)";
    case kDeviceUnavailable:
      return "no such drive (only C: is known)";
    default:
      return "failed";
  }
}

}  // namespace

std::string diagnosticLine(const FailureFacts& f) {
  std::string out = "tagspin: ";
  if (!f.commandText.empty()) {
    out += "command line \"" + f.commandText +
           "\": the \"/\" must be followed by one character and the base name";
  } else {
    if (!f.fileName.empty()) {
      out += f.fileName;
      if (!f.hostPath.empty()) {
        const bool relative = f.hostPath[0] != '/' && f.hostPath.rfind("../", 0) != 0;
        out += " (" + std::string(relative ? "./" : "") + f.hostPath + ")";
      }
      out += ": ";
    }
    std::string reason = causeText(f);
    if (reason.empty() && f.hostError != 0) reason = std::strerror(f.hostError);
    if (reason.empty()) reason = numberText(f.number);
    out += reason;
  }
  out += " (error " + std::to_string(f.number);
  if (auto message = errorMessageFor(f.number)) out += ": " + std::string(*message);
  return out + ")\n";
}

}  // namespace tagspin
