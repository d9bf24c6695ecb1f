// How a DOS name finds its host entry: each directory on the way and the file itself looked up
// as the directory lists them, under the spelling the name stands for in another case where
// that is how the directory keeps it.
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "host/files/dos_names.h"
#include "io/host_errors.h"
#include "io/text_file.h"

namespace tagspin {

int FileTable::workingDepth() {
  if (workingDepth_ < 0 && fs_.workingDirectoryDepth(&workingDepth_) != 0) workingDepth_ = 0;
  return workingDepth_;
}

// The check counts the working directory's depth only for a "..", so only a name that has one
// makes the host tell it.
int FileTable::depthFor(std::string_view name) {
  return name.find("..") == std::string_view::npos ? 0 : workingDepth();
}

// Finds the host entry for each of the first count components: an exact
// match, else its stored spelling in another case (the first entry in byte
// order whose upper-case form is the component). A missing last component
// keeps its canonical name. It goes on from way, the entries of the components
// way.count holds, so that a directory found once is not looked up again.
FileTable::Resolved FileTable::resolve(const CanonicalName& name, std::size_t count, Resolved way) {
  Resolved out = std::move(way);
  if (out.count == 0) {
    out.path = name.hostStart();
    out.attributes.kind = host::Kind::kDirectory;
  }
  std::vector<std::string> entries;
  for (std::size_t i = out.count; i < count; ++i) {
    const std::string& component = name.components[i];
    bool last = i + 1 == count;
    if (i > 0) out.path += '/';
    // A failure names the host path as far as it was found, the rest as the name gave it.
    auto fail = [&](RunError error) {
      std::string path = out.path + component;
      for (std::size_t rest = i + 1; rest < name.components.size(); ++rest) {
        path += '/' + name.components[rest];
      }
      throw error.concerning({.hostPath = path});
    };
    std::string entry = component;
    // The last look's find goes on to the open, which need not find the entry again.
    std::unique_ptr<host::Found>* found = last ? &out.found : nullptr;
    host::Errno e = fs_.look(out.path + entry, host::Marks::kLeft, &out.attributes, found);
    const bool missing = e == 0 && out.attributes.kind == host::Kind::kMissing;
    if (missing || (e == 0 && findsOtherSpellings(out.path, component))) {
      // The entry as the directory lists it: the name itself, else the spelling the name
      // stands for in another case, as the host layer matches DOS names. Where the directory
      // finds every spelling, the listed one is the one the file system keeps up to date.
      e = listDirectory(out.path, &entries);
      if (e == 0 && std::find(entries.begin(), entries.end(), component) == entries.end()) {
        std::string stored = host::storedSpelling(entries, component);
        if (stored != component) {
          entry = std::move(stored);
          e = fs_.look(out.path + entry, host::Marks::kLeft, &out.attributes, found);
        }
      }
    }
    if (e != 0) fail(runErrorFor(FileAction::kFindPath, e));
    if (!last && out.attributes.kind != host::Kind::kDirectory) {
      fail(runErrorFor(FileAction::kFindPath, ENOTDIR));
    }
    out.path += entry;
  }
  out.count = count;
  if (count > 0 && name.endsInSeparator) out.path += '/';
  return out;
}

// Asked of the first entry of each directory that is there under the name itself: whether the
// name with its first letter's case turned reaches an entry too (FAT, exFAT, NTFS with
// ignore_case, a case-folding directory), which the file system's answer tells, whatever kind
// it is.
bool FileTable::findsOtherSpellings(const std::string& directory, const std::string& name) {
  if (const std::optional<bool> known = knownOtherSpellings(directory)) return *known;
  const std::string turned = host::turnedSpelling(name);
  if (turned.empty()) return false;  // a name without letters has no other spelling to ask of
  host::Attributes other;
  const bool finds = fs_.look(directory + turned, host::Marks::kLeft, &other) == 0 &&
                     other.kind != host::Kind::kMissing;
  otherSpellings_.emplace_back(directory, finds);
  return finds;
}

// What findsOtherSpellings answered of the directory, if it was asked of it.
std::optional<bool> FileTable::knownOtherSpellings(const std::string& directory) const {
  for (const auto& [known, finds] : otherSpellings_) {
    if (known == directory) return finds;
  }
  return std::nullopt;
}

host::Errno FileTable::listDirectory(const std::string& path, std::vector<std::string>* names) {
  const host::Errno e = fs_.listDirectory(path, names);
  if (e == 0 && path.empty()) workingNames_ = *names;
  return e;
}

FileTable::HostEntry FileTable::hostEntryOf(std::string_view name) {
  try {
    if (name.empty()) throw RunError(kBadFileNameOrNumber);
    const CanonicalName canonical = checkFileName(name, false, depthFor(name));
    if (canonical.components.empty() || canonical.endsInSeparator) throw RunError(kBadFileName);
    Resolved resolved = resolve(canonical, canonical.components.size());
    return {std::move(resolved.path), resolved.attributes};
  } catch (RunError& error) {
    error.concerning({.name = std::string(name)});
    throw;
  }
}

}  // namespace tagspin
