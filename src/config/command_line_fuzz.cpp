// Hostile command lines: any arguments give a command text and two names, or error 5 exactly
// when the first "/" is the text's last byte; the names never hold what the text cannot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "config/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are split at byte 0xFF, as a shell would hand over separate words.
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::string text = tagspin::commandText(arguments);
  if (!text.empty() && text.front() == ' ') std::abort();
  if (text.find_first_of(std::string("\r\0", 2)) != std::string::npos) std::abort();
  for (char c : text) {
    if (c >= 'a' && c <= 'z') std::abort();
  }
  std::size_t slash = text.find('/');
  tagspin::FileNames names;
  try {
    names = tagspin::sayAndTrailNames(text);
  } catch (const tagspin::RunError& error) {
    if (error.number() != 5 || slash != text.size() - 1) std::abort();
    return 0;
  }
  if (slash == std::string::npos) {
    if (names.say != "TAGSPIN.SAY" || names.trailText != "TAGSPIN.TXT") std::abort();
    return 0;
  }
  if (slash + 1 >= text.size()) std::abort();
  std::string base = text.substr(slash + 2);
  if (names.say != base + ".SAY" || names.trailText != base + ".TXT") std::abort();
  return 0;
}
