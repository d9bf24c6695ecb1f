#include "run/run_sequence.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_error.h"
#include "config/command_line.h"
#include "config/config_file.h"
#include "display/status_line.h"
#include "errors/diagnostic.h"
#include "errors/error_log.h"
#include "errors/error_report.h"
#include "rotation/line_selection.h"
#include "rotation/position_file.h"
#include "run/board_findings.h"
#include "run/default_report.h"
#include "run/failure_facts.h"

namespace tagspin {
namespace {

// A log that cannot be written (read-only, a full disk) would fail on every attempt: after
// this many the run ends without it.
constexpr int kErrorLogAttempts = 2;

constexpr int kDefaultReportStatus = 255;

// What a run that could not have the working directory to itself tells on standard error, for
// each cause worth telling: one holder kept the turn; the runs ahead took too long in all; a
// .tagspin.turn that is no turn file stands where the run may not move it. A run whose user or
// file system cannot have the turn says nothing: it would say so on every run.
constexpr std::string_view kKeptFromTurn =
    "tagspin: another process kept the working directory's turn for 5 seconds; this run goes "
    "on without it\n";
constexpr std::string_view kTurnTooLong =
    "tagspin: the working directory's turn did not come within 60 seconds; this run goes on "
    "without it\n";
constexpr std::string_view kUnfitTurnFile =
    "tagspin: the working directory's .tagspin.turn is no turn file this run can use, and it "
    "may not remove it; this run goes on without its turn\n";

// The line for a turn refused so, or empty when none is told.
std::string_view noTurnLine(host::Errno refusal) {
  switch (refusal) {
    case EAGAIN:
      return kKeptFromTurn;
    case ETIMEDOUT:
      return kTurnTooLong;
    case EEXIST:
      return kUnfitTurnFile;
    default:
      return {};
  }
}

// A run whose failure the error log could not take ends so.
constexpr int kUnloggedStatus = 1;

// What is known of the failure just caught, at the step that caught it.
FailureFacts factsOf(const Run& run, const RunError& error) {
  // The walk of the line selection counts the trail text file's lines.
  const FailedIn where = run.step == Step::kReadCommandLine ? FailedIn::kCommandLine
                         : run.step == Step::kSelectLine    ? FailedIn::kWalk
                                                            : FailedIn::kOtherStep;
  return failureFacts(run.state, error, where);
}

// Holds a warning for each file whose closing failed after its new content was in place.
void holdLateFailures(Run& run) {
  for (const FileTable::LateFailure& late : run.files.takeLateFailures()) {
    run.errorLines.push_back(lateFailureLine(late.name, late.hostPath, late.error));
  }
}

// Holds a warning for a configuration line the run ignores or that holds a line feed.
void holdConfigurationWarnings(Run& run) {
  for (const Finding& finding :
       configurationLineFindings(run.state.configurationLine, run.state.directoryPrefix)) {
    run.errorLines.push_back(warningLine(kConfigFileName, finding));
  }
}

// Holds the line that tells which file failed and why.
void tellWhy(Run& run, const FailureFacts& facts) {
  holdLateFailures(run);
  run.errorLines.push_back(diagnosticLine(facts));
}

// Ends the run with the report on standard output; no file of the program is written.
int endWithDefaultReport(Run& run, const RunError& error) {
  const int16_t number = error.number();
  run.standard.writeOutput(defaultReportText(number, static_cast<int>(run.step)));
  tellWhy(run, factsOf(run, error));
  try {
    run.files.closeAllFiles();
  } catch (const RunError&) {
    // The run is ending with a report already; a file that will not close is let go.
  }
  awaitKeyAfterDefaultReport(run.standard);
  return kDefaultReportStatus;
}

// The end of a run whose error log cannot be written: the report stays on the screen, the
// files are closed and the cursor goes back, whatever fails now.
void endWithoutErrorLog(Run& run) {
  try {
    run.files.closeAllFiles();
  } catch (const RunError&) {
    // Closing frees the slot even when it fails.
  }
  try {
    restoreCursor(run.state, run.console);
  } catch (const RunError&) {
    // Nowhere left to report it: the screen already shows why the run ends.
  }
}

// The trapped end: the report, the error log record, the cursor back, exit status 0. A failure
// while the log is written is reported with its own number and the log tried once more with
// it; the first such failure is told on standard error too (last, as it may turn out that no
// record got in). When the second attempt fails too, the run ends without the log, exit
// status 1. A failure in the report itself (the screen can only run out of memory) is not
// trapped: it gets the default report.
int endTrapped(Run& run, int16_t trapped) {
  const int16_t first = trapped;
  std::optional<FailureFacts> logFailure;
  for (int attempt = 1;; ++attempt) {
    try {
      run.step = Step::kReportError;
      reportError(run.state, run.console, trapped);
    } catch (const std::exception&) {
      const RunError error = caughtFailure();
      if (logFailure) tellWhy(run, *logFailure);
      return endWithDefaultReport(run, error);
    }
    if (attempt > kErrorLogAttempts) {
      endWithoutErrorLog(run);
      logFailure->unlogged = first;
      tellWhy(run, *logFailure);
      return kUnloggedStatus;
    }
    try {
      run.step = Step::kWriteErrorLog;
      writeErrorLog(run.state, run.files, run.console);
      if (logFailure) tellWhy(run, *logFailure);
      return 0;
    } catch (const std::exception&) {
      const RunError error = caughtFailure();
      trapped = error.number();
      if (!logFailure) logFailure = factsOf(run, error);
    }
  }
}

// The run's steps. Until the trap is armed a failure gets the default report; from then on it
// is reported on the screen and logged. Memory that runs out anywhere is error 7. The lines for
// standard error are held in the run.
int runSteps(Run& run) {
  RunState& s = run.state;
  bool armed = false;
  try {
    run.step = Step::kSaveCursor;
    saveCursor(s, run.console);
    run.step = Step::kReadCommandLine;
    readCommandLine(s, run.arguments);
    run.step = Step::kReadConfigFile;
    readConfigFile(s, run.files);
    holdConfigurationWarnings(run);
    run.step = Step::kCloseConfigFile;
    run.files.closeAllFiles();
    run.step = Step::kArmTrap;
    armed = true;
    run.step = Step::kPrefixNames;
    s.trailTextFileName = s.directoryPrefix + s.trailTextFileName;
    s.sayFileName = s.directoryPrefix + s.sayFileName;
    run.step = Step::kProbeTrailFile;
    s.lastFileName = s.trailTextFileName;
    run.files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
    run.files.closeAllFiles();
    run.step = Step::kTakeTurn;
    s.lineCounter = 1;
    // From reading the position to writing the say file the run has the working directory to
    // itself, so runs started together hand out one line each and the say file holds the line
    // of the last position written; a failure lets go of it before the report. The terminal is
    // already this run's (it is taken first, always), so runs never wait for each other in a
    // circle.
    host::Errno refusal = 0;
    auto turn = run.files.takeDirectoryTurn(&refusal);
    if (const std::string_view line = noTurnLine(refusal); !line.empty()) {
      run.errorLines.emplace_back(line);
    }
    run.step = Step::kReadPosition;
    readLinePosition(s, run.files);
    run.step = Step::kSelectLine;
    selectLine(s, run.files);
    run.step = Step::kWritePosition;
    writeLinePosition(s, run.files);
    run.step = Step::kWriteSayFile;
    writeSayFile(s, run.files);
    turn.reset();
    if (auto feeds = lineFeedFinding(s.selectedLine)) {
      run.errorLines.push_back(warningLine(s.trailTextFileName, *feeds));
    }
    run.step = Step::kShowStatusLine;
    showStatusLine(s, run.console);
    run.files.closeAllFiles();
    restoreCursor(s, run.console);
    return 0;
  } catch (const std::exception&) {
    const RunError error = caughtFailure();
    if (!armed) return endWithDefaultReport(run, error);
    tellWhy(run, factsOf(run, error));
    return endTrapped(run, error.number());
  }
}

}  // namespace

int runOnce(Run& run) {
  const int status = runSteps(run);
  holdLateFailures(run);
  if (run.giveScreenBack) run.giveScreenBack();
  std::string lines;
  for (const std::string& line : run.errorLines) lines += line;
  run.errorLines.clear();
  // In one write, so that the lines of runs at the same moment do not mix.
  if (!lines.empty()) run.standard.writeError(lines);
  return status;
}

}  // namespace tagspin
