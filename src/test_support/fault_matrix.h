// The fault matrix: one row for each file of a run and each fault where it bites (the
// configuration file, the probe of the trail text file, the position file read and rewritten,
// the say file and the error log; missing, in a missing directory, read-only, replaced by a
// directory, locked by another process, on a full disk, misnamed, on a failing device, or
// failing only after the new file is in place).
// One row type serves two drivers: the run in the test's own process, and the real binary.
// A device condition no real disk produces on demand is injected through the host layer, so
// such a row runs in-process only.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/fault_file_system.h"
#include "test_support/lock_holder.h"

namespace tagspin::testing {

// What a file is after the run when it holds no bytes to compare.
inline constexpr const char* kAbsent = "<absent>";
inline constexpr const char* kDirectory = "<directory>";

// Stand in a row for the drive and directory form of the row's working directory, and for
// its host path.
inline constexpr std::string_view kHere = "<HERE>";
inline constexpr std::string_view kDir = "<DIR>";

// Every row starts from these: a three-line trail text file on line 2, and the say file of the
// run before.
inline constexpr const char* kMatrixTrailText = "one\r\ntwo\r\nthree\r\n";
inline constexpr const char* kOldPosition = "2\r\n";
inline constexpr const char* kNewPosition = "3\r\n";
inline constexpr const char* kOldSay = "old say\r\n";
inline constexpr const char* kNewSay = "two\r\n";
inline constexpr const char* kEarlierLog = "earlier\r\n";

struct FaultRow {
  const char* name;
  // Makes the fault in the working directory, given the drive and directory form of it.
  std::function<void(const std::string&)> arrange = [](const std::string&) {};
  // A failure the host layer gives on demand; a row with one runs in-process only.
  std::optional<Fault> injected = std::nullopt;
  std::vector<std::string> arguments = {};
  const char* lockedFile = nullptr;
  LockKind lock = LockKind::kPosixWrite;  // when lockedFile is set
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // The run starts in the subdirectory GONE, which is removed before the run starts.
  bool removedWorkingDirectory = false;
  // The working directory refuses new files: its write bits are cleared for the run, which a
  // test run by root makes as the user nobody.
  bool unwritableDirectory = false;

  int status = 0;
  // Standard output without a terminal: the status line and the selected line, each report
  // and the bell of each attempt at the error log, or the default report.
  std::string output;
  // Standard error: the line that tells why the run failed, one for a log that could not be
  // written, and a warning for a file that closed badly after its new content was in place;
  // kHere and kDir stand for the working directory in drive and in host form.
  std::string errors = "";
  std::string errorLog = kAbsent;      // ERROR.LOG afterwards
  std::string positionFile = kAbsent;  // TAGSPIN.LIN afterwards
  std::string sayFile = kAbsent;       // TAGSPIN.SAY afterwards
};

// Every row of the matrix.
std::vector<FaultRow> faultMatrix();

// The rows without an injected fault, which the real binary runs as well.
std::vector<FaultRow> realFaultRows();

// Writes the files every row starts from into the working directory.
void writeMatrixStart();

// The bytes of path after a run, or kAbsent or kDirectory.
std::string afterRun(const std::string& path);

// text with every kHere replaced by here and every kDir by directory.
std::string withHere(std::string text, const std::string& here, const std::string& directory = "");

// A row made in a working directory: the drive and directory form of it, the row's command
// line with kHere replaced, and the other process that holds the row's lock, if any.
struct ArrangedRow {
  std::string here;
  std::vector<std::string> arguments;
  std::unique_ptr<LockHolder> holder;
};

// Writes the files every row starts from into directory (the working directory), makes the
// row's fault there and takes its lock; a lock not taken fails the test.
ArrangedRow arrangeRow(const FaultRow& row, const std::string& directory);

// Checks what every driver checks after a row's run in directory: standard error (errors),
// the error log, the position file and the say file as the row says, and no hidden file left.
void expectRowFiles(const FaultRow& row, const std::string& directory, const std::string& errors);

// How many times text occurs in bytes.
int occurrences(std::string_view bytes, std::string_view text);

void PrintTo(const FaultRow& row, std::ostream* out);

}  // namespace tagspin::testing
