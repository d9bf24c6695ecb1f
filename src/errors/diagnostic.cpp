/*
 * Turns the recorded facts of a failure into the text a person reads on standard error. The text
 * is put together from the facts alone, with nothing kept between calls. Escaping comes last, over
 * the finished text, so that control bytes in a file name or command line are covered too, and the
 * closing line feed is added only after it.
 */
#include "errors/diagnostic.h"

#include <cstring>

#include "errors/error_messages.h"
#include "io/host_errors.h"

namespace tagspin {
namespace {

// An empty result means that the cause has no words of its own; diagnosticText then looks for a
// reason elsewhere.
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
             "reads as one line; convert it with unix2dos -f (Debian package dos2unix)";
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

std::string diagnosticText(const FailureFacts& f) {
  std::string out;
  // A command line failure takes precedence: file name, cause and errno are then left out, while
  // the error number still follows.
  if (!f.commandText.empty()) {
    out += "command line \"" + f.commandText +
           "\": the \"/\" must be followed by one character and the base name";
  } else {
    if (!f.fileName.empty()) out += fileText(f.fileName, f.hostPath) + ": ";
    std::string reason = causeText(f);
    // Each source is asked only while the reason is still empty, from the most specific to the
    // most general; numberText ends the chain, as its default gives "failed".
    if (reason.empty() && f.hostError != 0) reason = hostErrorText(f.hostError);
    if (reason.empty()) reason = numberText(f.number);
    out += reason;
  }
  out += " (error " + std::to_string(f.number);
  // A number without a table entry gets no colon: 15 gives " (error 15)", 61 gives " (error 61:
  // Disk full)".
  if (auto message = errorMessageFor(f.number)) out += ": " + std::string(*message);
  out += ")";
  if (f.unlogged != 0) {
    out += "; error " + std::to_string(f.unlogged) + " is not logged, exit status 1";
  }
  return out;
}

std::string diagnosticLine(const FailureFacts& f) {
  return shownOnOneLine("tagspin: " + diagnosticText(f)) + "\n";
}

std::string lateFailureLine(std::string_view fileName, std::string_view hostPath, int hostError) {
  return shownOnOneLine("tagspin: " + fileText(fileName, hostPath) +
                        ": warning: " + std::strerror(hostError) +
                        " after the new content was put in place; it may not be on the disk "
                        "yet") +
         "\n";
}

std::string fileText(std::string_view fileName, std::string_view hostPath) {
  std::string out(fileName);
  if (!hostPath.empty()) {
    // "sub/A.TXT" becomes "./sub/A.TXT", while "/tmp/A.TXT" and "../A.TXT" stay as they are.
    const bool relative = hostPath[0] != '/' && !hostPath.starts_with("../");
    out += " (" + std::string(relative ? "./" : "") + std::string(hostPath) + ")";
  }
  return out;
}

std::string shownOnOneLine(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be escaped; as
    // unsigned they pass through, which keeps UTF-8 names readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      // High half first: 0x1B gives digits 1 and 11, shown as \x1b.
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    }
  }
  return out;
}

}  // namespace tagspin
