#include "config/config_file.h"

#include "io/file_name.h"

namespace tagspin {

std::string directoryPrefixFrom(std::string_view configurationLine) {
  std::string prefix = upperCase(configurationLine);
  const std::size_t last = prefix.find_last_not_of(' ');
  prefix.resize(last == std::string::npos ? 0 : last + 1);
  prefix.erase(0, prefix.find_first_not_of(' '));
  if (prefix.find(':') == std::string::npos) prefix.clear();
  return prefix;
}

void readConfigFile(RunState& s, FileTable& files) {
  s.lastFileName = kConfigFileName;
  if (!files.fileIsPresent(kConfigFileName)) return;
  files.openTextFile(1, kConfigFileName, OpenMode::kInput);
  // Its first line says where the run writes: only a trusted owner's says so.
  files.requireTrustedOwner(1);
  // The end test comes before every read, so a file of empty lines ends the search quietly.
  while (!files.fileAtEnd(1)) {
    files.readFileLine(1, s.configurationLine);
    if (s.configurationLine.empty()) continue;
    s.directoryPrefix = directoryPrefixFrom(s.configurationLine);
    return;
  }
}

}  // namespace tagspin
