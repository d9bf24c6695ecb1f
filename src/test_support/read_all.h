// Reading a host input file to its end, for tests of what the host hands over.
#pragma once

#include <string>

#include "host/files/file_system.h"

namespace tagspin::testing {

// Every byte left in file, asked for a few at a time so that reads giving less than asked are
// met too; a read that fails fails the test and ends the text there.
std::string readAll(host::InputFile& file);

}  // namespace tagspin::testing
