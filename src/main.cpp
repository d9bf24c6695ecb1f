// tagspin: each run hands on the next line of a text file.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "host/posix_file_system.h"
#include "host/standard_descriptors.h"
#include "host/standard_streams.h"
#include "host/terminal.h"
#include "io/console.h"
#include "io/text_file.h"
#include "run/default_report.h"
#include "run/information_request.h"
#include "run/run.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed standard descriptor would otherwise be the number
  // of the first file opened, and the status line or an error line would go into it.
  tagspin::host::openClosedStandardDescriptors();
  // A reader of standard output that leaves early (tagspin | head -1) must not end the run
  // before its files and its error log record are written; what it no longer takes is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit (ulimit -f) then fails as a full disk, with its rollback,
  // instead of ending the run in mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A question for the usage or the version is answered before the terminal is taken, so it
  // touches neither a file nor the terminal; a text that could not be written is a failure.
  if (const auto text = tagspin::informationRequestText(arguments)) {
    const bool written = std::fputs(text->c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  try {
    // The terminal is taken first, so the cursor is found where the caller left it.
    auto terminal = tagspin::host::TerminalSession::open();
    tagspin::Console console(terminal->rows(), terminal->columns(), terminal->startRow(),
                             terminal->startColumn(), terminal->screen());
    tagspin::host::PosixFileSystem fs;
    tagspin::host::PosixStandardStreams standard;
    tagspin::FileTable files(fs);
    tagspin::Run run(files, standard, console, std::move(arguments));
    // The terminal goes back as it was found before the lines for standard error, so that the
    // next prompt comes under them.
    run.giveScreenBack = [&terminal] { terminal->finish(); };
    const int status = tagspin::runOnce(run);
    // Every file is closed by now.
    terminal->finish();
    return status;
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the run's trap (taking the terminal, or giving the default
    // report): the terminal has gone back on the way here, and the run ends as a failure
    // before the trap is armed ends.
    tagspin::host::PosixStandardStreams standard;
    standard.writeOutput(tagspin::defaultReportText(tagspin::kOutOfMemory, 0));
    tagspin::awaitKeyAfterDefaultReport(standard);
    return 255;
  }
}
