#include "test_support/fault_matrix.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "test_support/files.h"

namespace tagspin::testing {
namespace {

// Standard output of each screen report without a terminal, byte for byte.
std::string report(int number) {
  switch (number) {
    case 25:
      return "Execution Error # 25  Device fault\r\n";
    case 53:
      return "Execution Error # 53  File NOT found\r\n";
    case 57:
      return "Execution Error # 57  Device I/O error\r\n";
    case 61:
      return "Execution Error # 61  Disk full\r\n";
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

// A normal run: the position file and the say file take their whole new content.
FaultRow normal(const char* name, std::function<void(const std::string&)> arrange) {
  return {.name = name,
          .arrange = std::move(arrange),
          .output = kLine2Shown,
          .positionFile = kNewPosition,
          .sayFile = kNewSay};
}

// A device failure while the configuration file is read, before the trap is armed: the
// default report, exit status 255, nothing written.
FaultRow config(const char* name, Fault fault, const char* defaultReport) {
  return {.name = name,
          .arrange = writeConfig,
          .injected = fault,
          .status = 255,
          .output = defaultReport,
          .positionFile = kOldPosition,
          .sayFile = kOldSay};
}

// A trapped failure before anything is written, logged under the file last named.
FaultRow beforeWriting(const char* name, Fault fault, int number, const char* lastFile) {
  return {.name = name,
          .injected = fault,
          .output = logged(number),
          .errorLog = logRecord(static_cast<int16_t>(number), lastFile),
          .positionFile = kOldPosition,
          .sayFile = kOldSay};
}

// A trapped failure of the rewritten position file: named by the trail text file, nothing
// written.
FaultRow positionWrite(const char* name, Fault fault, int number) {
  return beforeWriting(name, fault, number, "TAGSPIN.TXT");
}

// A trapped failure of the say file: the position file has moved on, the say file has not.
FaultRow sayWrite(const char* name, Fault fault, int number) {
  return {.name = name,
          .injected = fault,
          .output = logged(number),
          .errorLog = logRecord(static_cast<int16_t>(number), "TAGSPIN.SAY"),
          .positionFile = kNewPosition,
          .sayFile = kOldSay};
}

// The error log after a missing trail text file: two failed attempts, each reported with its
// own number, and the run ends with the log as it was.
FaultRow errorLog(const char* name, Fault fault, int number) {
  return {.name = name,
          .arrange = removeTrailTextKeepEarlierLog,
          .injected = fault,
          .output = logFailsTwice(53, number),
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
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      config("Config_NotReady", {Operation::kOpenInput, "TAGSPIN.CFG", ENOMEDIUM},
             kDefaultReport71),
      config("Config_UnknownMedium", {Operation::kOpenInput, "TAGSPIN.CFG", EMEDIUMTYPE},
             kDefaultReport72),
      config("Config_IoError", {Operation::kRead, "TAGSPIN.CFG", EIO}, kDefaultReport57),
      // The existence test itself meets the failing disk: no answer, so no run on the
      // defaults in place of the configured directory.
      config("Config_LookupNotReady", {Operation::kAttributes, "TAGSPIN.CFG", ENOMEDIUM},
             kDefaultReport71),

      // The probe of the trail text file: trapped before anything is written.
      {.name = "Probe_MissingFile",
       .arrange = [](const std::string&) { removeTrailText(); },
       .output = logged(53),
       .errorLog = logRecord(53, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_MissingDirectory",
       .arrange = [](const std::string& here) { writeFile("TAGSPIN.CFG", here + "MISSING\\\r\n"); },
       .output = logged(76),
       .errorLog = logRecord(76, std::string(kHere) + "MISSING\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      normal("Probe_ReadOnly", [](const std::string&) { makeReadOnly("TAGSPIN.TXT"); }),
      {.name = "Probe_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.TXT"); },
       .output = logged(75),
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_Lock",
       .lockedFile = "TAGSPIN.TXT",
       .lock = LockKind::kFlockExclusive,
       .output = logged(70),
       .errorLog = logRecord(70, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // A ninth character puts a period in, so the real one is a second period.
      {.name = "Probe_BadBaseName",
       .arguments = {"/xABCDEFGHI.J"},
       .output = logged(64),
       .errorLog = logRecord(64, "ABCDEFGHI.J.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "Probe_BadPrefix",
       .arrange = [](const std::string&) { writeFile("TAGSPIN.CFG", "C:\\A+B\\\r\n"); },
       .output = logged(64),
       .errorLog = logRecord(64, "C:\\A+B\\TAGSPIN.TXT"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The probe opens the trail text file and reads nothing.
      beforeWriting("Probe_NotReady", {Operation::kOpenInput, "TAGSPIN.TXT", ENOMEDIUM}, 71,
                    "TAGSPIN.TXT"),
      beforeWriting("Probe_UnknownMedium", {Operation::kOpenInput, "TAGSPIN.TXT", EMEDIUMTYPE}, 72,
                    "TAGSPIN.TXT"),
      beforeWriting("Probe_IoError", {Operation::kOpenInput, "TAGSPIN.TXT", EIO}, 57,
                    "TAGSPIN.TXT"),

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
       .errorLog = logRecord(70, "TAGSPIN.LIN"),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      beforeWriting("PositionRead_NotReady", {Operation::kOpenInput, "TAGSPIN.LIN", ENOMEDIUM}, 71,
                    "TAGSPIN.LIN"),
      beforeWriting("PositionRead_UnknownMedium",
                    {Operation::kOpenInput, "TAGSPIN.LIN", EMEDIUMTYPE}, 72, "TAGSPIN.LIN"),
      // Looking for the position file fails before it is read: named, nothing written.
      beforeWriting("PositionRead_LookupNotReady",
                    {Operation::kAttributes, "TAGSPIN.LIN", ENOMEDIUM}, 71, "TAGSPIN.LIN"),

      // The position file rewritten: the last file name still names the trail text file,
      // the position file keeps its old content and the say file is not written.
      {.name = "PositionWrite_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.LIN"); },
       .output = logged(75),
       .errorLog = logRecord(75, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // Not seen as a position file, so the run takes line 1 and fails on the rewrite.
      {.name = "PositionWrite_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.LIN"); },
       .output = logged(75),
       .errorLog = logRecord(75, trail),
       .positionFile = kDirectory,
       .sayFile = kOldSay},
      // A read lock lets the position be read and stops the rewrite.
      {.name = "PositionWrite_Lock",
       .lockedFile = "TAGSPIN.LIN",
       .lock = LockKind::kPosixRead,
       .output = logged(70),
       .errorLog = logRecord(70, trail),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The error log record is larger than the position file, so it cannot be written
      // either: two attempts, each reported, and the run ends. The log is created, and what
      // the disk took of the record goes again, so no beginning of a record is left for the
      // next one to be glued to.
      {.name = "PositionWrite_FullDisk",
       .fileSizeLimit = 2,
       .output = logFailsTwice(61, 61),
       .errorLog = "",
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The working directory has been removed and the trail text file is named by its full
      // path: the rewrite cannot create the position file, which is a missing directory (76),
      // as the error log's attempts report it too.
      {.name = "PositionWrite_MissingDirectory",
       .arguments = {"/", std::string(kHere) + "TAGSPIN"},
       .removedWorkingDirectory = true,
       .output = logFailsTwice(76, 76),
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      positionWrite("PositionWrite_NotReady", {Operation::kOpenOutput, "TAGSPIN.LIN", ENOMEDIUM},
                    71),
      positionWrite("PositionWrite_UnknownMedium",
                    {Operation::kOpenOutput, "TAGSPIN.LIN", EMEDIUMTYPE}, 72),
      positionWrite("PositionWrite_WriteFault", {Operation::kWrite, "TAGSPIN.LIN", EIO}, 25),
      // The bytes are written and the file fails only as it is put in place.
      positionWrite("PositionWrite_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.LIN", EIO}, 25),
      positionWrite("PositionWrite_IoError", {Operation::kOpenOutput, "TAGSPIN.LIN", EIO}, 57),

      // The say file: the position file has moved on already; the say file stays as it was.
      normal("Say_MissingFile", [](const std::string&) { std::filesystem::remove("TAGSPIN.SAY"); }),
      {.name = "Say_ReadOnly",
       .arrange = [](const std::string&) { makeReadOnly("TAGSPIN.SAY"); },
       .output = logged(75),
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      {.name = "Say_Directory",
       .arrange = [](const std::string&) { makeDirectory("TAGSPIN.SAY"); },
       .output = logged(75),
       .errorLog = logRecord(75, say),
       .positionFile = kNewPosition,
       .sayFile = kDirectory},
      {.name = "Say_Lock",
       .lockedFile = "TAGSPIN.SAY",
       .lock = LockKind::kFlockExclusive,
       .output = logged(70),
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
       .errorLog = logRecord(61, say),
       .positionFile = kNewPosition,
       .sayFile = kOldSay},
      sayWrite("Say_NotReady", {Operation::kOpenOutput, "TAGSPIN.SAY", ENOMEDIUM}, 71),
      sayWrite("Say_UnknownMedium", {Operation::kOpenOutput, "TAGSPIN.SAY", EMEDIUMTYPE}, 72),
      sayWrite("Say_WriteFault", {Operation::kWrite, "TAGSPIN.SAY", EIO}, 25),
      sayWrite("Say_WriteFaultOnClose", {Operation::kClose, "TAGSPIN.SAY", EIO}, 25),
      sayWrite("Say_IoError", {Operation::kOpenOutput, "TAGSPIN.SAY", EIO}, 57),

      // The error log, after a missing trail text file (53): each failed attempt is
      // reported with its own number, and after two the run ends without the record.
      {.name = "ErrorLog_ReadOnly",
       .arrange =
           [](const std::string& here) {
             removeTrailTextKeepEarlierLog(here);
             makeReadOnly("ERROR.LOG");
           },
       .output = logFailsTwice(53, 75),
       .errorLog = kEarlierLog,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Directory",
       .arrange =
           [](const std::string&) {
             removeTrailText();
             makeDirectory("ERROR.LOG");
           },
       .output = logFailsTwice(53, 75),
       .errorLog = kDirectory,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      {.name = "ErrorLog_Lock",
       .arrange = removeTrailTextKeepEarlierLog,
       .lockedFile = "ERROR.LOG",
       .lock = LockKind::kPosixWrite,
       .output = logFailsTwice(53, 70),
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
       .output = logFailsTwice(53, 61),
       .errorLog = std::string(200, 'e'),
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      // The working directory is gone: nothing can be created in it.
      {.name = "ErrorLog_MissingDirectory",
       .removedWorkingDirectory = true,
       .output = logFailsTwice(53, 76),
       .errorLog = kAbsent,
       .positionFile = kOldPosition,
       .sayFile = kOldSay},
      errorLog("ErrorLog_UnknownMedium", {Operation::kOpenUpdate, "ERROR.LOG", EMEDIUMTYPE}, 72),
      errorLog("ErrorLog_WriteFault", {Operation::kWrite, "ERROR.LOG", EIO}, 25),
      // Finding the place to append reads the end of the log.
      errorLog("ErrorLog_IoError", {Operation::kRead, "ERROR.LOG", EIO}, 57),
  };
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

std::string withHere(std::string text, const std::string& here) {
  for (std::size_t at; (at = text.find(kHere)) != std::string::npos;) {
    text.replace(at, kHere.size(), here);
  }
  return text;
}

std::vector<std::string> hiddenEntries(const std::string& directory) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') found.push_back(name);
  }
  return found;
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
