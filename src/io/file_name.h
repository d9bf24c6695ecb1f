// The name check: a file name as the program writes it (drive letter, either
// separator, any case, long components) becomes its canonical 8.3 form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tagspin {

struct CanonicalName {
  bool fromRoot = false;  // starts at the root of drive C:, else at the working directory
  int levelsUp = 0;       // for a name from the working directory: ".." steps above it
  std::vector<std::string> components;  // upper case, 8.3, "." and ".." resolved
  bool endsInSeparator = false;         // the name ends in "\" or "/" (a directory to search)

  // The canonical text, "C:\..." for a name from the root; a name from the
  // working directory reads as if that directory were the root.
  std::string text() const;
  // Where the host path starts: "/", "" for the working directory, or "../" steps.
  std::string hostStart() const;
};

// Checks and canonicalises a name. Raises RunError 68 for a drive other than
// C:, 64 for a character, period, wildcard (unless allowed) or length the
// name check refuses, and for ".." above the root. workingDepth is how many
// directories the working directory lies below the root.
CanonicalName checkFileName(std::string_view name, bool wildcardsAllowed, int workingDepth);

// Whether a host directory entry is a valid 8.3 name once upper-cased
// (no wildcards), so that it can stand for a name of the program.
bool isValidShortName(std::string_view entry);

// Upper-cases the letters a to z only; every other byte stays.
std::string upperCase(std::string_view text);

}  // namespace tagspin
