#include "errors/error_log.h"

#include "display/status_line.h"
#include "io/number_text.h"

namespace tagspin {

namespace {

constexpr int kErrorLogSlot = 6;
constexpr std::string_view kErrorLogName = "ERROR.LOG";
constexpr std::string_view kHead = "*** Kelvor *** Execution error #";
constexpr std::string_view kLastFile = "Last file opened ";
constexpr size_t kRuleLength = 66;

}  // namespace

std::vector<std::string> errorLogRecord(int16_t number, std::string_view lastFileName) {
  std::vector<std::string> lines;
  lines.push_back(std::string(kHead) + integerText(number));
  lines.emplace_back();
  lines.emplace_back();
  if (!lastFileName.empty()) lines.push_back(std::string(kLastFile) + std::string(lastFileName));
  lines.push_back(std::string(kRuleLength, '-'));
  return lines;
}

void writeErrorLog(const RunState& s, FileTable& files, Console& console) {
  files.closeAllFiles();
  console.beep();
  {
    // The record is held back until the close and goes into the log in one write, at the end
    // as it stands then; runs that share the working directory append one at a time.
    const auto turn = files.takeDirectoryTurn();
    files.openTextFile(kErrorLogSlot, kErrorLogName, OpenMode::kAppend);
    for (const std::string& line : errorLogRecord(s.errorNumber, s.lastFileName)) {
      files.writeFileLine(kErrorLogSlot, line);
    }
    files.closeAllFiles();
  }
  restoreCursor(s, console);
}

}  // namespace tagspin
