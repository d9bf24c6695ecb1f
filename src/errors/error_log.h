// The error log ERROR.LOG: one record appended for every trapped failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_state.h"
#include "io/console.h"
#include "io/text_file.h"

namespace tagspin {

// The lines of the record for an error number: the head with the number, two empty lines,
// "Last file opened " and the name when there is one, and a rule of 66 hyphens.
std::vector<std::string> errorLogRecord(int16_t number, std::string_view lastFileName);

// Closes every file, sounds the bell, appends the record of the error being handled to
// ERROR.LOG in the working directory (no directory prefix, the last file name unchanged),
// closes it and puts the cursor back. Raises what the files and the console raise.
void writeErrorLog(const RunState& s, FileTable& files, Console& console);

}  // namespace tagspin
