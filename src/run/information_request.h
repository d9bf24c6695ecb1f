// A command line that asks only for information (usage or version) is answered without a
// run: no file, no terminal. So is one that looks like an option the program does not have.
// A look at what a run would do (--peek, --check) names the run's command line after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tagspin {

// The text to print for arguments that are exactly one of --help, -h and /? (the usage) or
// --version (the name and version as the status line shows them); nothing for any other
// command line.
std::optional<std::string> informationRequestText(const std::vector<std::string>& arguments);

// What a command line asks for.
struct CommandLineRequest {
  enum class Kind {
    kRun,          // a run on the files the command text names
    kInformation,  // text for standard output: the usage or the version
    kRefused,      // looks like an option and is none: text for standard error, exit status 2
    kPeek,         // which line the run of runArguments would hand out
    kCheck,        // what would go wrong on the board for the run of runArguments
  };
  Kind kind = Kind::kRun;
  std::string text = {};
  std::vector<std::string> runArguments = {};
};

// The exit status of a refused command line, as for a usage error anywhere.
inline constexpr int kRefusedStatus = 2;

// What the arguments ask for. A command line whose first argument begins with "-", none of
// whose arguments holds a "/", and that is no information request, is refused with a line that
// names it and the usage line. --peek and --check take the rest as the command line of a run,
// refused as it would be, and refused too when it asks for information itself.
CommandLineRequest commandLineRequest(const std::vector<std::string>& arguments);

}  // namespace tagspin
