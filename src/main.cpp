// tagspin: each run hands on the next line of a text file.
#include <string>
#include <vector>

#include "host/posix_file_system.h"
#include "host/standard_streams.h"
#include "io/text_file.h"
#include "run/run.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  tagspin::host::PosixFileSystem fs;
  tagspin::host::PosixStandardStreams standard;
  tagspin::FileTable files(fs);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tagspin::Run run(files, standard, std::move(arguments));
  return tagspin::runOnce(run);
}
