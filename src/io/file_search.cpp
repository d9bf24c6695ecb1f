// The directory search behind the existence test: the first plain, visible file whose stored
// DOS name matches a name that may hold wildcards.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "io/host_errors.h"
#include "io/text_file.h"

namespace tagspin {
namespace {

// One field of an 8.3 name against the same field of a pattern: "?" takes any
// character or none, "*" takes the rest of the field.
bool fieldMatches(std::string_view pattern, std::string_view name, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    char p = i < pattern.size() ? pattern[i] : ' ';
    if (p == '*') return true;
    char n = i < name.size() ? name[i] : ' ';
    if (p != '?' && p != n) return false;
  }
  return true;
}

bool wildcardMatches(std::string_view pattern, std::string_view name) {
  auto split = [](std::string_view s) {
    std::size_t dot = s.find('.');
    return dot == std::string_view::npos ? std::pair(s, std::string_view())
                                         : std::pair(s.substr(0, dot), s.substr(dot + 1));
  };
  auto [patternBase, patternExtension] = split(pattern);
  auto [nameBase, nameExtension] = split(name);
  return fieldMatches(patternBase, nameBase, 8) && fieldMatches(patternExtension, nameExtension, 3);
}

bool isVisiblePlainFile(const host::Attributes& a) {
  return a.kind == host::Kind::kFile && !a.hidden && !a.system;
}

}  // namespace

std::string FileTable::findFileName(std::string_view name) {
  CanonicalName canonical = checkFileName(name, true, depthFor(name));
  std::string pattern = "*.*";
  std::size_t directoryCount = canonical.components.size();
  if (!canonical.endsInSeparator && directoryCount > 0) {
    pattern = canonical.components.back();
    --directoryCount;
  }
  // A failing disk gives no answer, and an entry another user planted is refused as an open of
  // it would be: they fail the search (see FileAction::kSearch); anything else (a missing
  // directory or entry) only means that nothing matches.
  auto answered = [&](host::Errno e, const std::string& path) {
    if (e != 0 && errorNumberFor(FileAction::kSearch, e) != 0) {
      throw runErrorFor(FileAction::kSearch, e).concerning({std::string(name), path});
    }
    return e == 0;
  };
  std::string directory;
  try {
    directory = resolve(canonical, directoryCount).path;
  } catch (RunError& error) {
    if (errorNumberFor(FileAction::kSearch, error.hostError()) == 0) return std::string();
    error.concerning({.name = std::string(name)});
    throw;
  }
  if (!directory.empty() && directory.back() != '/') directory += '/';
  host::Attributes attributes;
  std::unique_ptr<host::Found> found;
  if (pattern.find_first_of("*?") == std::string::npos &&
      answered(fs_.look(directory + pattern, host::Marks::kRead, &attributes, &found),
               directory + pattern) &&
      isVisiblePlainFile(attributes)) {
    presentFound_ = std::move(found);
    return pattern;
  }
  std::vector<std::string> entries;
  if (!answered(listDirectory(directory, &entries), directory)) return std::string();
  for (const std::string& entry : entries) {
    if (!isValidShortName(entry)) continue;
    std::string stored = upperCase(entry);
    if (!wildcardMatches(pattern, stored)) continue;
    if (answered(fs_.look(directory + entry, host::Marks::kRead, &attributes), directory + entry) &&
        isVisiblePlainFile(attributes)) {
      return stored;
    }
  }
  return std::string();
}

bool FileTable::fileIsPresent(std::string_view name) { return findFileName(name) == name; }

}  // namespace tagspin
