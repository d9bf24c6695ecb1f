/*
 * Ties one run to the given files and to the object's own streams and console, and calls inspect
 * while the run and its file table still exist.
 */
#include "test_support/in_process_run.h"

#include <utility>

#include "io/text_file.h"
#include "run/run_sequence.h"

namespace tagspin::testing {

int InProcessRun::runOver(host::FileSystem& files, std::vector<std::string> arguments,
                          const std::function<void(Run&)>& prepare,
                          const std::function<void(const Run&)>& inspect) {
  FileTable table(files);
  Run run(table, streams, console, std::move(arguments));
  if (prepare) prepare(run);
  const int status = runOnce(run);
  if (inspect) inspect(run);
  return status;
}

}  // namespace tagspin::testing
