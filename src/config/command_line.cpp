/*
 * Turns a run's arguments into one normalised text and derives two file names from it.
 * readCommandLine stores the text from commandText first and then hands that stored text to
 * sayAndTrailNames. There slashPosition decides between the fixed defaults and a base name cut
 * from the text.
 */
#include "config/command_line.h"

#include "base/run_error.h"
#include "io/file_name.h"

namespace tagspin {

std::string commandText(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += arguments[i];
  }
  const std::size_t first = joined.find_first_not_of(' ');
  std::string text = first == std::string::npos ? std::string() : joined.substr(first);
  // The explicit length keeps the NUL in the search set; a bare literal would end before it.
  const std::size_t cut = text.find_first_of(std::string_view("\r\0", 2));
  if (cut != std::string::npos) text.resize(cut);
  return upperCase(text);
}

std::size_t slashPosition(std::string_view commandText) {
  const std::size_t at = commandText.find('/');
  return at == std::string_view::npos ? 0 : at + 1;
}

FileNames sayAndTrailNames(std::string_view commandText) {
  const std::size_t p = slashPosition(commandText);
  if (p == 0) return {"TAGSPIN.SAY", "TAGSPIN.TXT"};
  // The base name is the last L - P - 1 bytes: the byte right after the "/" is passed over.
  if (p == commandText.size()) throw RunError(kIllegalFunctionCall);
  // The check above keeps p + 1 within the text: "/ABC" gives "BC", and "/A" starts at its end and
  // gives an empty base.
  const std::string base(commandText.substr(p + 1));
  return {base + ".SAY", base + ".TXT"};
}

void readCommandLine(RunState& s, const std::vector<std::string>& arguments) {
  s.commandText = commandText(arguments);
  FileNames names = sayAndTrailNames(s.commandText);
  s.sayFileName = std::move(names.say);
  s.trailTextFileName = std::move(names.trailText);
}

}  // namespace tagspin
