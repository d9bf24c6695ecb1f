#include "run/run_sequence.h"

#include <time.h>

#include "config/command_line.h"
#include "config/config_file.h"
#include "display/status_line.h"
#include "rotation/line_selection.h"
#include "rotation/position_file.h"
#include "run/default_report.h"
#include "run/run_error.h"

namespace tagspin {
namespace {

enum class Trap { kNotArmed, kArmed, kHandling };

constexpr int kDefaultReportStatus = 255;

// Ends the run with the report on standard output; no file of the program is written.
int endWithDefaultReport(Run& run, int16_t number) {
  run.standard.writeOutput(defaultReportText(number, run.step));
  try {
    run.files.closeAllFiles();
  } catch (const RunError&) {
    // The run is ending with a report already; a file that will not close is let go.
  }
  if (run.standard.interactive()) {
    run.standard.writeOutput("\r\nHit any key to return to system");
    struct timespec pause = {0, 100 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    run.standard.waitForKey();
    run.standard.writeOutput("\r\n");
  }
  return kDefaultReportStatus;
}

}  // namespace

int runOnce(Run& run) {
  RunState& s = run.state;
  Trap trap = Trap::kNotArmed;
  try {
    run.step = 1;
    saveCursor(s, run.console);
    run.step = 2;
    readCommandLine(run);
    run.step = 3;
    readConfigFile(run);
    run.step = 4;
    run.files.closeAllFiles();
    run.step = 5;
    trap = Trap::kArmed;
    run.step = 6;
    s.trailTextFileName = s.directoryPrefix + s.trailTextFileName;
    s.sayFileName = s.directoryPrefix + s.sayFileName;
    run.step = 7;  // the probe: a trail text file that cannot be opened fails before any write
    s.lastFileName = s.trailTextFileName;
    run.files.openTextFile(1, s.trailTextFileName, OpenMode::kInput);
    run.files.closeAllFiles();
    run.step = 8;
    s.lineCounter = 1;
    run.step = 9;
    readLinePosition(run);
    run.step = 10;
    selectLine(run);
    run.step = 11;
    writeLinePosition(run);
    run.step = 12;
    writeSayFile(run);
    run.step = 13;
    showStatusLine(s, run.console);
    run.files.closeAllFiles();
    restoreCursor(s, run.console);
    return 0;
  } catch (const RunError& error) {
    // Until the error report and log exist, a trapped failure ends like an untrapped one.
    (void)trap;
    return endWithDefaultReport(run, error.number());
  }
}

}  // namespace tagspin
