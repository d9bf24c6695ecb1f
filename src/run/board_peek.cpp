// --peek: the run's own steps up to the selection, without the turn and without any write.
#include <cstdint>
#include <exception>
#include <new>

#include "base/run_error.h"
#include "base/run_state.h"
#include "config/command_line.h"
#include "config/config_file.h"
#include "errors/diagnostic.h"
#include "io/line_reader.h"
#include "rotation/line_selection.h"
#include "rotation/position_file.h"
#include "run/board_findings.h"
#include "run/board_look.h"
#include "run/failure_facts.h"

namespace tagspin {
namespace {

// How many lines the walk that left the counter so has read: one less than the counter, but
// every line of the file where the counter stopped growing below the position.
std::uint64_t linesWalked(const RunState& s) {
  if (s.lineCounter >= kLineCounterCeiling && !(s.linePosition < kLineCounterCeiling))
    return UINT64_MAX;
  return s.lineCounter >= 1 ? static_cast<std::uint64_t>(s.lineCounter) - 1 : 0;
}

// The number of the selected line in the trail text file: the last non-empty one among the
// lines the walk read, 0 when it selected none.
std::uint64_t selectedLineNumber(const RunState& s, FileTable& files) {
  if (s.selectedLine.empty()) return 0;
  const std::uint64_t walked = linesWalked(s);
  files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
  LineReader& trail = files.lineReader(1);
  std::uint64_t number = 0;
  std::uint64_t selected = 0;
  try {
    while (number < walked && !trail.atEnd()) {
      ++number;
      if (trail.passLine()) selected = number;
    }
  } catch (RunError& error) {
    // What the reader raises concerns the trail text file.
    error.concerning(files.fileOf(1));
    throw;
  }
  files.closeAllFiles();
  return selected;
}

}  // namespace

LookResult peekAtBoard(FileTable& files, const std::vector<std::string>& arguments) {
  LookResult result;
  RunState s;
  FailedIn where = FailedIn::kCommandLine;
  try {
    readCommandLine(s, arguments);
    where = FailedIn::kOtherStep;
    readConfigFile(s, files);
    for (const Finding& finding :
         configurationLineFindings(s.configurationLine, s.directoryPrefix)) {
      result.errors += warningLine(kConfigFileName, finding);
    }
    files.closeAllFiles();
    s.trailTextFileName = s.directoryPrefix + s.trailTextFileName;
    s.sayFileName = s.directoryPrefix + s.sayFileName;
    // The probe, as the run makes it.
    s.lastFileName = s.trailTextFileName;
    files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
    files.closeAllFiles();
    s.lineCounter = 1;
    readLinePosition(s, files);
    where = FailedIn::kWalk;
    selectLine(s, files);
    where = FailedIn::kOtherStep;
    const std::uint64_t number = selectedLineNumber(s, files);
    result.output = std::to_string(number) + "\t" + s.selectedLine + "\n";
    if (auto feeds = lineFeedFinding(s.selectedLine)) {
      result.errors += warningLine(s.trailTextFileName, *feeds);
    }
    return result;
  } catch (const std::exception&) {
    const RunError error = caughtFailure();
    result.errors += diagnosticLine(failureFacts(s, error, where));
  }
  try {
    files.closeAllFiles();
  } catch (const RunError&) {
    // Only read files were open: nothing of them is lost.
  }
  result.output.clear();
  result.status = 1;
  return result;
}

}  // namespace tagspin
