// tagspin: each run hands on the next line of a text file.
#include <csignal>
#include <string>
#include <vector>

#include "host/posix_file_system.h"
#include "host/standard_streams.h"
#include "host/terminal.h"
#include "io/console.h"
#include "io/text_file.h"
#include "run/run.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // A reader of standard output that leaves early (tagspin | head -1) must not end the run
  // before its files and its error log record are written; what it no longer takes is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  // A write beyond the file size limit (ulimit -f) then fails as a full disk, with its rollback,
  // instead of ending the run in mid-record.
  std::signal(SIGXFSZ, SIG_IGN);
  // The terminal is taken first, so the cursor is found where the caller left it.
  auto terminal = tagspin::host::TerminalSession::open();
  tagspin::Console console(terminal->rows(), terminal->columns(), terminal->startRow(),
                           terminal->startColumn(), terminal->screen());
  tagspin::host::PosixFileSystem fs;
  tagspin::host::PosixStandardStreams standard;
  tagspin::FileTable files(fs);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tagspin::Run run(files, standard, console, std::move(arguments));
  const int status = tagspin::runOnce(run);
  // Every file is closed by now; the terminal goes back as it was found.
  terminal->finish();
  return status;
}
