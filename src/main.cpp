// tagspin: each run hands on the next line of a text file.
#include <csignal>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "errors/diagnostic.h"
#include "host/files/posix_file_system.h"
#include "host/system/standard_descriptors.h"
#include "host/terminal/output_kind.h"
#include "host/terminal/standard_streams.h"
#include "host/terminal/terminal.h"
#include "host/text/character_set.h"
#include "host/text/terminal_text.h"
#include "io/console.h"
#include "io/text_file.h"
#include "run/board_look.h"
#include "run/default_report.h"
#include "run/information_request.h"
#include "run/run.h"
#include "run/run_sequence.h"

namespace {

// Writes what a request or a look found: its text to standard output (at a terminal with
// stand-ins for whatever would act on it, as the text may hold a file's bytes) and its lines to
// standard error. Its exit status, or 1 when standard output did not take the text.
int printed(const tagspin::LookResult& result) {
  std::string output = result.output;
  if (!output.empty() &&
      tagspin::host::standardOutputKind() != tagspin::host::OutputKind::kNotTerminal) {
    // The tabs of a look's text stay: they only move the cursor on.
    const tagspin::host::CharacterSet characterSet = tagspin::host::callerCharacterSet();
    std::string shown;
    for (std::size_t from = 0;;) {
      const std::size_t tab = output.find('\t', from);
      shown += tagspin::host::terminalSafeText(
          std::string_view(output).substr(from, tab == std::string::npos ? tab : tab - from),
          characterSet);
      if (tab == std::string::npos) break;
      shown += '\t';
      from = tab + 1;
    }
    output = std::move(shown);
  }
  const bool written = std::fwrite(output.data(), 1, output.size(), stdout) == output.size() &&
                       std::fflush(stdout) == 0;
  if (!result.errors.empty()) tagspin::host::PosixStandardStreams().writeError(result.errors);
  return written ? result.status : 1;
}

}  // namespace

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
  // A question for the usage or the version, and a command line refused as an option the
  // program does not have, are answered before the terminal is taken, so they touch neither a
  // file nor the terminal; a text that could not be written is a failure.
  const tagspin::CommandLineRequest request = tagspin::commandLineRequest(arguments);
  using Kind = tagspin::CommandLineRequest::Kind;
  if (request.kind == Kind::kInformation) return printed({0, request.text, std::string()});
  if (request.kind == Kind::kRefused) {
    return printed({tagspin::kRefusedStatus, std::string(), request.text});
  }
  if (request.kind == Kind::kPeek || request.kind == Kind::kCheck) {
    // A look at the board: the run's files through the run's own file system, read only; the
    // terminal is never taken.
    try {
      tagspin::host::PosixFileSystem fs;
      tagspin::FileTable files(fs);
      return printed(request.kind == Kind::kPeek
                         ? tagspin::peekAtBoard(files, request.runArguments)
                         : tagspin::checkBoard(files, fs, request.runArguments));
    } catch (const std::bad_alloc&) {
      return printed(
          {1, std::string(), tagspin::diagnosticLine({.number = tagspin::kOutOfMemory})});
    }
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
    return tagspin::runOnce(run);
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
