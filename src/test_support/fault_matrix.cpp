#include "test_support/fault_matrix.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <set>
#include <stdexcept>

#include "test_support/files.h"

namespace tagspin::testing {
namespace {

// Standard output of each screen report without a terminal, byte for byte.
std::string report(int number) {
  switch (number) {
    case 25:
      return "Execution Error # 25  Device fault\r\n";
    case 5:
      return "Execution Error # 5  Illegal function call\r\n";
    case 53:
      return "Execution Error # 53  File NOT found\r\n";
    case 57:
      return "Execution Error # 57  Device I/O error\r\n";
    case 61:
      return "Execution Error # 61  Disk full\r\n";
    case 62:
      return "Execution Error # 62  Input past end of file\r\n";
    case 6:
      return "Execution Error # 6  Overflow\r\n";
    case 64:
      return "Execution Error # 64  Bad file name\r\n";
    case 70:
      return "Execution Error # 70  Permission denied\r\n";
    case 71:
      return "Execution Error # 71  Disk not ready\r\n";
    case 72:
      return "Execution Error # 72  Disk-media error\r\n";
    case 75:
      return "Execution Error # 75  Path/File access error\r\n";
    case 76:
      return "Execution Error # 76  Path not found\r\n";
    default:
      throw std::logic_error("no report line written out for this number");
  }
}

// A failure the log takes at its first attempt: the report, then the bell of that attempt.
std::string logged(int number) { return report(number) + "\a"; }

// A failure and then two failed attempts at the log, each reported with its own number; the
// bell of each attempt comes before its failure's report, and the run ends after the second.
std::string logFailsTwice(int first, int log) {
  return report(first) + "\a" + report(log) + "\a" + report(log);
}

// The default report of a failure while the configuration file is read (step 3).
constexpr const char* kDefaultReport71 =
    "\r\nDisk not ready in line No line number in module TAGSPIN  at address 1000:0003\r\n";
constexpr const char* kDefaultReport72 =
    "\r\nDisk-media error in line No line number in module TAGSPIN  at address 1000:0003\r\n";
constexpr const char* kDefaultReport57 =
    "\r\nDevice I/O error in line No line number in module TAGSPIN  at address 1000:0003\r\n";
constexpr const char* kDefaultReport5 =
    "\r\nIllegal function call in line No line number in module TAGSPIN  at address 1000:0002\r\n";
constexpr const char* kDefaultReport70 =
    "\r\nPermission denied in line No line number in module TAGSPIN  at address 1000:0003\r\n";

// A normal run from line 2: the status line of 79 characters and the selected line.
constexpr const char* kLine2Shown =
    "SRV>:Tagspin V2.13A  #2 TAGSPIN.TXT Tagspin - rotating taglines                \r\n"
    "two\r\n";

void makeReadOnly(const char* path) { ASSERT_EQ(::chmod(path, 0444), 0); }
void makeDirectory(const char* path) {
  std::filesystem::remove(path);
  ASSERT_EQ(::mkdir(path, 0755), 0);
}
void writeConfig(const std::string&) { writeFile("TAGSPIN.CFG", "\\BBS\\\r\n"); }
void removeTrailText() { std::filesystem::remove("TAGSPIN.TXT"); }
void removeTrailTextKeepEarlierLog(const std::string&) {
  removeTrailText();
  writeFile("ERROR.LOG", kEarlierLog);
}

// The reason and the number of a name the name check refuses.
constexpr const char* kNotADosName =
    "not a valid DOS name (8.3, no \" + , : ; < = > [ ] |) (error 64: Bad file name)\n";

// The line for a missing trail text file, which the rows of the error log start from.
constexpr const char* kTrailTextMissing =
    "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No such file or directory (error 53: File NOT found)\n";

// A normal run: the position file and the say file take their whole new content.
FaultRow normal(const char* name, std::function<void(const std::string&)> arrange) {
  return {.name = name,
          .arrange = std::move(arrange),
          .output = kLine2Shown,
          .positionFile = kNewPosition,
          .sayFile = kNewSay};
}

// A normal run but for a file whose closing failed after its new content was in place.
FaultRow normalWithWarning(const char* name, Fault fault, const char* warning) {
  return {.name = name,
          .injected = fault,
          .output = kLine2Shown,
          .errors = warning,
          .positionFile = kNewPosition,
          .sayFile = kNewSay};
}

// A device failure while the configuration file is read, before the trap is armed: the
// default report, exit status 255, nothing written.
FaultRow config(const char* name, Fault fault, const char* defaultReport, const char* errors) {
  return {.name = name,
          .arrange = writeConfig,
          .injected = fault,
          .status = 255,
          .output = defaultReport,
          .errors = errors,
          .positionFile = kOldPosition,
          .sayFile = kOldSay};
}

// A trapped failure before anything is written, logged under the file last named.
FaultRow beforeWriting(const char* name, Fault fault, int number, const char* lastFile,
                       const char* errors) {
  return {.name = name,
          .injected = fault,
          .output = logged(number),
          .errors = errors,
          .errorLog = logRecord(static_cast<int16_t>(number), lastFile),
          .positionFile = kOldPosition,
          .sayFile = kOldSay};
}

// A trapped failure of the rewritten position file: named by the trail text file, nothing
// written.
FaultRow positionWrite(const char* name, Fault fault, int number, const char* errors) {
  return beforeWriting(name, fault, number, "TAGSPIN.TXT", errors);
}

// A trapped failure of the say file: the position file has moved on, the say file has not.
FaultRow sayWrite(const char* name, Fault fault, int number, const char* errors) {
  return {.name = name,
          .injected = fault,
          .output = logged(number),
          .errors = errors,
          .errorLog = logRecord(static_cast<int16_t>(number), "TAGSPIN.SAY"),
          .positionFile = kNewPosition,
          .sayFile = kOldSay};
}

// The error log after a missing trail text file: two failed attempts, each reported with its
// own number, and the run ends with the log as it was and exit status 1.
FaultRow errorLog(const char* name, Fault fault, int number, const char* errors) {
  return {.name = name,
          .arrange = removeTrailTextKeepEarlierLog,
          .injected = fault,
          .status = 1,
          .output = logFailsTwice(53, number),
          .errors = std::string(kTrailTextMissing) + errors,
          .errorLog = kEarlierLog,
          .positionFile = kOldPosition,
          .sayFile = kOldSay};
}

}  // namespace

std::vector<FaultRow> faultMatrix() {
  const std::string trail = "TAGSPIN.TXT";
  const std::string say = "TAGSPIN.SAY";
  // The long second line makes the say file larger than the error log record.
  const std::string longLine(300, 'x');
  return {
      // The command line, read before the trap is armed: a "/" as its last byte is the default
      // report and exit status 255, and nothing is written.
      {.name = "CommandLine_SlashLast",
       .arguments = {"/"},
       .status = 255,
       .output = kDefaultReport5,
       .errors = "tagspin: command line \"/\": the \"/\" must be followed by one character and "
                 "the base name (error 5: Illegal function call)\n",
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The configuration file, read before the trap is armed: a failure is the default
      // report and exit status 255, and nothing is written.
      normal("Config_MissingFile", [](const std::string&) {}),
      {.name = "Config_ReadOnly",
       .arrange =
           [](const std::string& here) {
             writeFile("TAGSPIN.CFG", here + "\r\n");
             makeReadOnly("TAGSPIN.CFG");
           },
       // The directory prefix of a temporary directory is 16 characters: the line is 79 whole.
       .output = "SRV>:Tagspin V2.13A  #2 <HERE>TAGSPIN.TXT Tagspin - rotating taglines\r\ntwo\r\n",
       .positionFile = kNewPosition,
       .sayFile = kNewSay},
      normal("Config_Directory", [](const std::string&) { makeDirectory("TAGSPIN.CFG"); }),
      {.name = "Config_Lock",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.CFG", "C:\\\r\n"); },
       .lockedFile = "TAGSPIN.CFG",
       .lock = LockKind::kPosixWrite,
       .status = 255,
       .output = kDefaultReport70,
       .errors = "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): locked by another process (error 70: "
                 "Permission denied)\n",
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      config("Config_NotReady", {Operation::kOpenInput, "TAGSPIN.CFG", ENOMEDIUM}, kDefaultReport71,
             "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): No medium found (error 71: Disk not ready)\n"),
      config("Config_UnknownMedium", {Operation::kOpenInput, "TAGSPIN.CFG", EMEDIUMTYPE},
             kDefaultReport72,
             "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): Wrong medium type (error 72: Disk-media "
             "error)\n"),
      config("Config_IoError", {Operation::kRead, "TAGSPIN.CFG", EIO}, kDefaultReport57,
             "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): Input/output error (error 57: Device I/O "
             "error)\n"),
      // The existence test itself meets the failing disk: no answer, so no run on the
      // defaults in place of the configured directory.
      config("Config_LookupNotReady", {Operation::kLook, "TAGSPIN.CFG", ENOMEDIUM},
             kDefaultReport71,
             "tagspin: TAGSPIN.CFG (./TAGSPIN.CFG): No medium found (error 71: Disk not ready)\n"),

      // The probe of the trail text file: trapped before anything is written.
      {.name = "Probe_MissingFile",
       .arrange = [](const std::string&) { removeTrailText(); },
       .output = logged(53),
       .errors = kTrailTextMissing,
       .errorLog = logRecord(53, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_MissingDirectory",
       .arrange = [](const std::string& here) { writeFile("TAGSPIN.CFG", here + "MISSING\\\r\n"); },
       .output = logged(76),
       .errors = "tagspin: <HERE>MISSING\\TAGSPIN.TXT (<DIR>/MISSING/TAGSPIN.TXT): directory not "
                 "found (error 76: Path not found)\n",
       .errorLog = logRecord(76, std::string(kHere) + "MISSING\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      normal("Probe_ReadOnly", [](const std::string&) { makeReadOnly("TAGSPIN.TXT"); }),
      {.name = "Probe_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.TXT"); },
       .output = logged(75),
       .errors = "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): Is a directory (error 75: Path/File access "
                 "error)\n",
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_Lock",
       .lockedFile = "TAGSPIN.TXT",
       .lock = LockKind::kOfdWrite,
       .output = logged(70),
       .errors = "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): locked by another process (error 70: "
                 "Permission denied)\n",
       .errorLog = logRecord(70, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // A ninth character puts a period in, so the real one is a second period.
      {.name = "Probe_BadBaseName",
       .arguments = {"/xABCDEFGHI.J"},
       .output = logged(64),
       .errors = std::string("tagspin: ABCDEFGHI.J.TXT: ") + kNotADosName,
       .errorLog = logRecord(64, "ABCDEFGHI.J.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_BadPrefix",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.CFG", "C:\\A+B\\\r\n"); },
       .output = logged(64),
       .errors = std::string("tagspin: C:\\A+B\\TAGSPIN.TXT: ") + kNotADosName,
       .errorLog = logRecord(64, "C:\\A+B\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The probe opens the trail text file and reads nothing.
      beforeWriting(
          "Probe_NotReady", {Operation::kOpenInput, "TAGSPIN.TXT", ENOMEDIUM}, 71, "TAGSPIN.TXT",
          "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): No medium found (error 71: Disk not ready)\n"),
      beforeWriting(
          "Probe_UnknownMedium", {Operation::kOpenInput, "TAGSPIN.TXT", EMEDIUMTYPE}, 72,
          "TAGSPIN.TXT",
          "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): Wrong medium type (error 72: Disk-media error)\n"),
      beforeWriting("Probe_IoError", {Operation::kOpenInput, "TAGSPIN.TXT", EIO}, 57, "TAGSPIN.TXT",
                    "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): Input/output error (error 57: Device "
                    "I/O error)\n"),

      // The position file read: a failure names it and leaves both files as they were.
      {.name = "PositionRead_MissingFile",
       .arrange = [](const std::string&) { std::filesystem::remove("TAGSPIN.LIN"); },
       .output = "SRV>:Tagspin V2.13A  #1 TAGSPIN.TXT Tagspin - rotating taglines                "
                 "\r\none\r\n",
       .positionFile = "2\r\n",  // line 1 taken, line 2 next
       .sayFile = "one\r\n"},
      {.name = "PositionRead_Lock",
       .lockedFile = "TAGSPIN.LIN",
       .lock = LockKind::kPosixWrite,
       .output = logged(70),
       .errors =
           "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): locked by another process (error 70: Permission "
           "denied)\n",
       .errorLog = logRecord(70, "TAGSPIN.LIN"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      beforeWriting(
          "PositionRead_NotReady", {Operation::kOpenInput, "TAGSPIN.LIN", ENOMEDIUM}, 71,
          "TAGSPIN.LIN",
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): No medium found (error 71: Disk not ready)\n"),
      beforeWriting(
          "PositionRead_UnknownMedium", {Operation::kOpenInput, "TAGSPIN.LIN", EMEDIUMTYPE}, 72,
          "TAGSPIN.LIN",
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Wrong medium type (error 72: Disk-media error)\n"),
      // Looking for the position file fails before it is read: named, nothing written.
      beforeWriting(
          "PositionRead_LookupNotReady", {Operation::kLook, "TAGSPIN.LIN", ENOMEDIUM}, 71,
          "TAGSPIN.LIN",
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): No medium found (error 71: Disk not ready)\n"),

      // A position file without a line, or with a number beyond single precision.
      {.name = "PositionRead_Empty",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.LIN", ""); },
       .output = logged(62),
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): no line to read (the file is empty, or "
                 "0x1A comes first) (error 62: Input past end of file)\n",
       .errorLog = logRecord(62, "TAGSPIN.LIN"),
       .positionFile = "",
       .sayFile = kOldSay},
      {.name = "PositionRead_Overflow",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.LIN", "1E39\r\n"); },
       .output = logged(6),
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): the number is beyond single precision "
                 "(error 6: Overflow)\n",
       .errorLog = logRecord(6, "TAGSPIN.LIN"),
       .positionFile = "1E39\r\n",
       .sayFile = kOldSay},

      // The walk meets a line beyond 32,766 bytes: the line the walk was on is named, and a
      // file with Unix line ends, which reads as one line, is told as such.
      {.name = "Walk_UnixLineEnds",
       .arrange =
           [](const std::string&) {
             std::string text;
             for (int i = 1; i <= 3000; ++i) text += "tagline " + std::to_string(i) + "\n";
             writeFile("TAGSPIN.TXT", text);
           },
       .output = logged(5),
       .errors = "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): line 1 is longer than 32,766 bytes and "
                 "holds line feeds: a file with Unix line ends reads as one line; convert it with "
                 "unix2dos -f (Debian package dos2unix) (error 5: Illegal function call)\n",
       .errorLog = logRecord(5, "TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Walk_LineTooLong",
       .arrange =
           [](const std::string&) {
             writeFile("TAGSPIN.TXT", "one\r\n" + std::string(40000, 'x') + "\r\nthree\r\n");
           },
       .output = logged(5),
       .errors = "tagspin: TAGSPIN.TXT (./TAGSPIN.TXT): line 2 is longer than 32,766 bytes (error "
                 "5: Illegal function call)\n",
       .errorLog = logRecord(5, "TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},

      // The position file rewritten: the last file name still names the trail text file,
      // the position file keeps its old content and the say file is not written.
      {.name = "PositionWrite_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.LIN"); },
       .output = logged(75),
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): the file is read-only (error 75: Path/File "
                 "access "
                 "error)\n",
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // Not seen as a position file, so the run takes line 1 and fails on the rewrite.
      {.name = "PositionWrite_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.LIN"); },
       .output = logged(75),
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Is a directory (error 75: Path/File access "
                 "error)\n",
       .errorLog = logRecord(75, trail),
       .positionFile = kDirectory,
       .sayFile = kOldSay},
      // A read lock, which any reader can take, stops neither the read nor the rewrite.
      {.name = "PositionWrite_ReadLock",
       .lockedFile = "TAGSPIN.LIN",
       .lock = LockKind::kPosixRead,
       .output = kLine2Shown,
       .positionFile = kNewPosition,
       .sayFile = kNewSay},
      // The error log record is larger than the position file, so it cannot be written
      // either: two attempts, each reported, and the run ends. The log is created, and what
      // the disk took of the record goes again, so no beginning of a record is left for the
      // next one to be glued to.
      {.name = "PositionWrite_FullDisk",
       .fileSizeLimit = 2,
       .status = 1,
       .output = logFailsTwice(61, 61),
       // The log's record goes in with one write, which the limit cuts short: no space left.
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): File too large (error 61: Disk full)\n"
                 "tagspin: ERROR.LOG (./ERROR.LOG): No space left on device (error 61: Disk "
                 "full); error 61 is not logged, exit status 1\n",
       .errorLog = "",
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The working directory has been removed and the trail text file is named by its full
      // path: the rewrite cannot create the position file, which is a missing directory (76),
      // as the error log's attempts report it too.
      {.name = "PositionWrite_MissingDirectory",
       .arguments = {"/", std::string(kHere) + "TAGSPIN"},
       .removedWorkingDirectory = true,
       .status = 1,
       .output = logFailsTwice(76, 76),
       .errors =
           "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): No such file or directory (error 76: Path not "
           "found)\n"
           "tagspin: ERROR.LOG (./ERROR.LOG): No such file or directory (error 76: Path not "
           "found); error 76 is not logged, exit status 1\n",
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      positionWrite(
          "PositionWrite_NotReady", {Operation::kOpenOutput, "TAGSPIN.LIN", ENOMEDIUM}, 71,
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): No medium found (error 71: Disk not ready)\n"),
      positionWrite(
          "PositionWrite_UnknownMedium", {Operation::kOpenOutput, "TAGSPIN.LIN", EMEDIUMTYPE}, 72,
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Wrong medium type (error 72: Disk-media error)\n"),
      positionWrite(
          "PositionWrite_WriteFault", {Operation::kWrite, "TAGSPIN.LIN", EIO}, 25,
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Input/output error (error 25: Device fault)\n"),
      // The bytes are written and the file fails only as it is put in place.
      positionWrite(
          "PositionWrite_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.LIN", EIO}, 25,
          "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Input/output error (error 25: Device fault)\n"),
      // The new position is in place and only its directory's sync fails: a warning, and the
      // run goes on to the say file as after any other rewrite.
      normalWithWarning("PositionWrite_LateFault", {Operation::kLateClose, "TAGSPIN.LIN", EIO},
                        "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): warning: Input/output error after "
                        "the new content was put in place; it may not be on the disk yet\n"),
      positionWrite("PositionWrite_IoError", {Operation::kOpenOutput, "TAGSPIN.LIN", EIO}, 57,
                    "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): Input/output error (error 57: Device "
                    "I/O error)\n"),

      // A directory that refuses new files: the position file cannot be created in it, nor
      // the error log.
      {.name = "PositionWrite_DirectoryNotWritable",
       .arrange = [](const std::string&) { std::filesystem::remove("TAGSPIN.LIN"); },
       .unwritableDirectory = true,
       .status = 1,
       .output = logFailsTwice(75, 75),
       .errors = "tagspin: TAGSPIN.LIN (./TAGSPIN.LIN): directory not writable (error 75: "
                 "Path/File access error)\n"
                 "tagspin: ERROR.LOG (./ERROR.LOG): directory not writable (error 75: Path/File "
                 "access error); error 75 is not logged, exit status 1\n",
       .errorLog = kAbsent,
       .positionFile = kAbsent,
       .sayFile = kOldSay},

      // The say file: the position file has moved on already; the say file stays as it was.
      normal("Say_MissingFile", [](const std::string&) { std::filesystem::remove("TAGSPIN.SAY"); }),
      {.name = "Say_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.SAY"); },
       .output = logged(75),
       .errors = "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): the file is read-only (error 75: Path/File "
                 "access "
                 "error)\n",
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      {.name = "Say_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.SAY"); },
       .output = logged(75),
       .errors = "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): Is a directory (error 75: Path/File access "
                 "error)\n",
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kDirectory},
      {.name = "Say_Lock",
       .lockedFile = "TAGSPIN.SAY",
       .lock = LockKind::kPosixWrite,
       .output = logged(70),
       .errors =
           "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): locked by another process (error 70: Permission "
           "denied)\n",
       .errorLog = logRecord(70, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      {.name = "Say_FullDisk",
       .arrange =
           [longLine](const std::string&) {
             writeFile("TAGSPIN.TXT", "one\r\n" + longLine + "\r\nthree\r\n");
           },
       .fileSizeLimit = 200,
       .output = logged(61),
       .errors = "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): File too large (error 61: Disk full)\n",
       .errorLog = logRecord(61, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      sayWrite(
          "Say_NotReady", {Operation::kOpenOutput, "TAGSPIN.SAY", ENOMEDIUM}, 71,
          "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): No medium found (error 71: Disk not ready)\n"),
      sayWrite(
          "Say_UnknownMedium", {Operation::kOpenOutput, "TAGSPIN.SAY", EMEDIUMTYPE}, 72,
          "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): Wrong medium type (error 72: Disk-media error)\n"),
      sayWrite(
          "Say_WriteFault", {Operation::kWrite, "TAGSPIN.SAY", EIO}, 25,
          "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): Input/output error (error 25: Device fault)\n"),
      sayWrite(
          "Say_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.SAY", EIO}, 25,
          "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): Input/output error (error 25: Device fault)\n"),
      normalWithWarning("Say_LateFault", {Operation::kLateClose, "TAGSPIN.SAY", ENOSPC},
                        "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): warning: No space left on device "
                        "after the new content was put in place; it may not be on the disk yet\n"),
      sayWrite("Say_IoError", {Operation::kOpenOutput, "TAGSPIN.SAY", EIO}, 57,
               "tagspin: TAGSPIN.SAY (./TAGSPIN.SAY): Input/output error (error 57: Device I/O "
               "error)\n"),

      // The error log, after a missing trail text file (53): each failed attempt is
      // reported with its own number, and after two the run ends without the record.
      {.name = "ErrorLog_ReadOnly",
       .arrange =
           [](const std::string& here) {
             removeTrailTextKeepEarlierLog(here);
             makeReadOnly("ERROR.LOG");
           },
       .status = 1,
       .output = logFailsTwice(53, 75),
       .errors = std::string(kTrailTextMissing) +
                 "tagspin: ERROR.LOG (./ERROR.LOG): the file is read-only (error 75: Path/File "
                 "access error); error 53 is not logged, exit status 1\n",
       .errorLog = kEarlierLog,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Directory",
       .arrange =
           [](const std::string&) {
             removeTrailText();
             makeDirectory("ERROR.LOG");
           },
       .status = 1,
       .output = logFailsTwice(53, 75),
       .errors =
           std::string(kTrailTextMissing) +
           "tagspin: ERROR.LOG (./ERROR.LOG): Is a directory (error 75: Path/File access error); "
           "error 53 is not logged, exit status 1\n",
       .errorLog = kDirectory,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Lock",
       .arrange = removeTrailTextKeepEarlierLog,
       .lockedFile = "ERROR.LOG",
       .lock = LockKind::kPosixWrite,
       .status = 1,
       .output = logFailsTwice(53, 70),
       .errors =
           std::string(kTrailTextMissing) +
           "tagspin: ERROR.LOG (./ERROR.LOG): locked by another process (error 70: Permission "
           "denied); error 53 is not logged, exit status 1\n",
       .errorLog = kEarlierLog,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_FullDisk",
       .arrange =
           [](const std::string&) {
             removeTrailText();
             writeFile("ERROR.LOG", std::string(200, 'e'));
           },
       .fileSizeLimit = 200,
       .status = 1,
       .output = logFailsTwice(53, 61),
       .errors = std::string(kTrailTextMissing) +
                 "tagspin: ERROR.LOG (./ERROR.LOG): File too large (error 61: Disk full); error 53 "
                 "is not logged, exit status 1\n",
       .errorLog = std::string(200, 'e'),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The working directory is gone: nothing can be created in it.
      {.name = "ErrorLog_MissingDirectory",
       .removedWorkingDirectory = true,
       .status = 1,
       .output = logFailsTwice(53, 76),
       .errors = std::string(kTrailTextMissing) +
                 "tagspin: ERROR.LOG (./ERROR.LOG): No such file or directory (error 76: Path not "
                 "found); error 53 is not logged, exit status 1\n",
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      errorLog("ErrorLog_UnknownMedium", {Operation::kOpenUpdate, "ERROR.LOG", EMEDIUMTYPE}, 72,
               "tagspin: ERROR.LOG (./ERROR.LOG): Wrong medium type (error 72: Disk-media error); "
               "error 53 is not logged, exit status 1\n"),
      errorLog("ErrorLog_WriteFault", {Operation::kWrite, "ERROR.LOG", EIO}, 25,
               "tagspin: ERROR.LOG (./ERROR.LOG): Input/output error (error 25: Device fault); "
               "error 53 is not logged, exit status 1\n"),
      // Finding the place to append reads the end of the log.
      errorLog("ErrorLog_IoError", {Operation::kRead, "ERROR.LOG", EIO}, 57,
               "tagspin: ERROR.LOG (./ERROR.LOG): Input/output error (error 57: Device I/O error); "
               "error 53 is not logged, exit status 1\n"),
  };  // namespace tagspin::testing
}

std::vector<FaultRow> realFaultRows() {
  std::vector<FaultRow> rows;
  for (FaultRow& row : faultMatrix()) {
    if (!row.injected) rows.push_back(std::move(row));
  }
  return rows;
}

void writeMatrixStart() {
  writeFile("TAGSPIN.TXT", kMatrixTrailText);
  writeFile("TAGSPIN.LIN", kOldPosition);
  writeFile("TAGSPIN.SAY", kOldSay);
}

std::string afterRun(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (!std::filesystem::exists(status)) return kAbsent;
  if (std::filesystem::is_directory(status)) return kDirectory;
  return readFile(path);
}

std::string withHere(std::string text, const std::string& here, const std::string& directory) {
  for (std::size_t at; (at = text.find(kHere)) != std::string::npos;) {
    text.replace(at, kHere.size(), here);
  }
  for (std::size_t at; (at = text.find(kDir)) != std::string::npos;) {
    text.replace(at, kDir.size(), directory);
  }
  return text;
}

ArrangedRow arrangeRow(const FaultRow& row, const std::string& directory) {
  ArrangedRow arranged;
  arranged.here = drivePath(directory);
  writeMatrixStart();
  row.arrange(arranged.here);
  for (const std::string& a : row.arguments)
    arranged.arguments.push_back(withHere(a, arranged.here));
  if (row.lockedFile != nullptr) {
    arranged.holder = std::make_unique<LockHolder>(directory + "/" + row.lockedFile, row.lock);
    EXPECT_TRUE(arranged.holder->locked()) << "the other process did not take " << row.lockedFile;
  }
  return arranged;
}

void expectRowFiles(const FaultRow& row, const std::string& directory, const std::string& errors) {
  const std::string here = drivePath(directory);
  EXPECT_EQ(errors, withHere(row.errors, here, directory));
  EXPECT_EQ(afterRun("ERROR.LOG"), withHere(row.errorLog, here));
  EXPECT_EQ(afterRun("TAGSPIN.LIN"), row.positionFile);
  EXPECT_EQ(afterRun("TAGSPIN.SAY"), row.sayFile);
  // A failed rewrite leaves no half-made file behind, under any hidden name.
  EXPECT_EQ(hiddenEntriesOf(directory), std::set<std::string>{});
}

int occurrences(std::string_view bytes, std::string_view text) {
  int count = 0;
  for (std::size_t at = bytes.find(text); at != std::string_view::npos;
       at = bytes.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

}  // namespace tagspin::testing
