// --check: the run's names and opens, only reading, and a line for each problem they meet.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <set>

#include "base/run_error.h"
#include "config/command_line.h"
#include "config/config_file.h"
#include "errors/diagnostic.h"
#include "host/files/entry_owner.h"
#include "io/host_errors.h"
#include "io/line_reader.h"
#include "rotation/position_file.h"
#include "run/board_findings.h"
#include "run/board_look.h"
#include "run/failure_facts.h"

namespace tagspin {
namespace {

constexpr std::string_view kErrorLogName = "ERROR.LOG";
constexpr std::string_view kNoProblem = "no problem found\n";

// The directory that holds the entry of a host path: "" for the working directory.
std::string directoryOf(std::string_view hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  return slash == 0 ? std::string("/") : std::string(hostPath.substr(0, slash));
}

// What to do about a failure of an open or a read, by what it was.
std::string fixFor(const FailureFacts& f, bool reading) {
  switch (f.hostError) {
    case host::kUntrustedLink:
      return "let the run's user, root or the board's owner make the link, or put the file "
             "itself there";
    case host::kUntrustedFile:
      return "let the run's user, root or the board's owner own it, with one name (and a file "
             "read with other names readable by all)";
    default:
      break;
  }
  switch (f.cause) {
    case Cause::kLockedElsewhere:
      return "end the process that holds the write lock on it";
    case Cause::kMissingDirectory:
      return "make the directory, or correct the name";
    case Cause::kLineTooLong:
      return "break the line, or convert the file with unix2dos -f if it has Unix line ends";
    case Cause::kLineTooLongWithLineFeeds:
      return "then check again";
    default:
      break;
  }
  switch (f.number) {
    case kFileNotFound:
      return reading ? "make it: one tagline a line, converted with unix2dos -f"
                     : "make it, or let the run's user read it";
    case kInputPastEnd:
      return "write the number of the next line into it (as 1), or remove it";
    case kOverflow:
    case kTypeMismatch:
      return "write a plain line number into it (as 1), or remove it";
    case kBadFileName:
      return "use an 8.3 DOS name, in TAGSPIN.CFG and on the command line";
    case kDeviceUnavailable:
      return "use the drive C: (the root directory)";
    case kPathFileAccessError:
    case kPermissionDenied:
      return "let the run's user read it (chmod o+r, or g+r with a group of the user's)";
    default:
      return "see DIAGNOSTICS in the manual page";
  }
}

class Check {
 public:
  Check(FileTable& files, host::FileSystem& fs) : files_(files), fs_(fs) {}

  LookResult run(const std::vector<std::string>& arguments);

 private:
  void problem(std::string_view file, std::string_view what, std::string_view fix) {
    tell(shownOnOneLine(std::string(file) + ": " + std::string(what) + "; " + std::string(fix)));
  }
  // One line for each problem, however many of the run's steps meet it.
  void tell(const std::string& line) {
    if (told_.insert(line).second) lines_ += line + "\n";
  }
  // A failure just caught, as the run would tell it, with its fix.
  void failure(const RunError& error, FailedIn where, bool reading) {
    const FailureFacts facts = failureFacts(s_, error, where);
    tell(shownOnOneLine(diagnosticText(facts) + "; " + fixFor(facts, reading)));
  }
  void closeAll() {
    try {
      files_.closeAllFiles();
    } catch (const RunError&) {
      // Only read files were open.
    }
  }
  // The entry of a fixed name or a run's file, or nothing when the name maps to none the run
  // would use; a refusal of it is a problem.
  std::optional<FileTable::HostEntry> entryOf(std::string_view name) {
    try {
      return files_.hostEntryOf(name);
    } catch (const RunError& error) {
      failure(error, FailedIn::kOtherStep, false);
      return std::nullopt;
    }
  }
  bool checkConfigFile();
  void checkTrailTextFile();
  void checkPositionFile();
  void checkWrites();
  void checkSharedBoard();
  void checkMarks(std::string_view name, const FileTable::HostEntry& entry, std::string_view why);

  FileTable& files_;
  host::FileSystem& fs_;
  RunState s_;
  std::string lines_;
  std::set<std::string> told_;
  std::string configText_ = std::string(kConfigFileName);  // as the lines name it
  bool configRefused_ = false;  // its owner or names kept it from being read: told already
  // The say file's name has the trail text file's prefix: a prefix that names no directory, or
  // makes no valid name, is told once, for the trail text file.
  bool sayNameTold_ = false;
};

// A plain file marked hidden or system, which the run does not see or write over; a directory
// in the place of a file.
void Check::checkMarks(std::string_view name, const FileTable::HostEntry& entry,
                       std::string_view why) {
  host::Attributes marks;
  if (fs_.look(entry.path, host::Marks::kRead, &marks) != 0) return;
  if (marks.kind == host::Kind::kDirectory) {
    problem(fileText(name, entry.path), "is a directory, so " + std::string(why),
            "remove it or give it another name");
  } else if (marks.kind == host::Kind::kFile && (marks.hidden || marks.system)) {
    problem(fileText(name, entry.path),
            std::string("is marked ") + (marks.hidden ? "hidden" : "system") + ", so " +
                std::string(why),
            "remove the mark: setfattr -x user.DOSATTRIB " + entry.path + " (Debian package attr)");
  }
}

bool Check::checkConfigFile() {
  try {
    readConfigFile(s_, files_);
  } catch (const RunError& error) {
    configRefused_ = isUntrusted(error.hostError());
    failure(error, FailedIn::kOtherStep, true);
    closeAll();
    return false;
  }
  closeAll();
  const std::optional<FileTable::HostEntry> entry = entryOf(kConfigFileName);
  if (!entry) return false;
  const std::string name = fileText(kConfigFileName, entry->path);
  configText_ = name;
  for (const Finding& f : configurationLineFindings(s_.configurationLine, s_.directoryPrefix)) {
    problem(name, f.what, f.fix);
  }
  if (auto f = prefixEndFinding(s_.directoryPrefix, s_.trailTextFileName)) {
    problem(name, f->what, f->fix);
  }
  checkMarks(kConfigFileName, *entry, "no run reads it and the files are looked for here");
  return true;
}

void Check::checkTrailTextFile() {
  s_.lastFileName = s_.trailTextFileName;
  std::uint64_t feeds = 0;
  try {
    files_.openTextFile(1, s_.trailTextFileName, OpenMode::kInput);
    std::string line;
    while (!files_.fileAtEnd(1)) {
      files_.readFileLine(1, line);
      feeds += static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n'));
    }
  } catch (const RunError& error) {
    // A prefix that names no directory is the configuration file's problem.
    if (error.cause() == Cause::kMissingDirectory && !s_.directoryPrefix.empty()) {
      problem(configText_,
              "the directory \"" + s_.directoryPrefix + "\" (" +
                  directoryOf(error.file().hostPath) + ") it names does not exist",
              "make the directory, or correct the line");
      sayNameTold_ = true;
    } else {
      failure(error, FailedIn::kOtherStep, true);
      const int16_t n = error.number();
      sayNameTold_ = !s_.directoryPrefix.empty() &&
                     (n == kBadFileName || n == kDeviceUnavailable || n == kPathNotFound);
    }
  }
  const FailedFile open = files_.fileOf(1);
  closeAll();
  if (feeds > 0) {
    std::optional<FileTable::HostEntry> entry = entryOf(s_.trailTextFileName);
    problem(
        fileText(s_.trailTextFileName, entry ? entry->path : open.hostPath),
        std::to_string(feeds) +
            (feeds == 1 ? " line ends in LF alone and runs" : " lines end in LF alone and run") +
            " together with the next: the file has Unix line ends",
        kConvertFix);
  }
}

void Check::checkPositionFile() {
  s_.lineCounter = 1;
  try {
    readLinePosition(s_, files_);
  } catch (const RunError& error) {
    failure(error, FailedIn::kOtherStep, false);
  }
  closeAll();
  if (auto entry = entryOf(kPositionFileName)) {
    checkMarks(kPositionFileName, *entry,
               "no run reads it, and every run fails writing it (error 75)");
  }
}

// The files a run writes: the position file and the say file on every run, the error log on a
// failure. Each must be writable where it is, or its directory must take a new file.
void Check::checkWrites() {
  struct Written {
    std::string name;
    std::string directory;
  };
  std::vector<Written> written;
  const uid_t user = host::effectiveUser();
  const std::vector<std::string> names = {std::string(kPositionFileName), s_.sayFileName,
                                          std::string(kErrorLogName)};
  for (const std::string& name : names) {
    if (name == s_.sayFileName && sayNameTold_) continue;
    const std::optional<FileTable::HostEntry> entry = entryOf(name);
    if (!entry) continue;
    const bool exists = entry->attributes.kind != host::Kind::kMissing;
    if (entry->attributes.kind == host::Kind::kFile && entry->attributes.readOnly) {
      problem(fileText(name, entry->path),
              name == kErrorLogName ? "is read-only, so no failure is logged"
                                    : "is read-only, so every run fails writing it (error 75)",
              "chmod u+w " + entry->path);
      continue;
    }
    const std::string directory = directoryOf(entry->path);
    if (host::mayWrite(directory, true)) continue;
    // A directory closed to new entries still lets a run write over a file it may write.
    if (exists && host::mayWrite(entry->path, false)) continue;
    written.push_back({name, directory});
  }
  // One line for each directory, naming its files.
  for (std::size_t i = 0; i < written.size(); ++i) {
    bool told = false;
    for (std::size_t j = 0; j < i; ++j) told = told || written[j].directory == written[i].directory;
    if (told) continue;
    std::vector<std::string> there;
    for (const Written& w : written) {
      if (w.directory == written[i].directory) there.push_back(w.name);
    }
    std::string which;
    for (std::size_t n = 0; n < there.size(); ++n) {
      which += (n == 0 ? "" : n + 1 == there.size() ? " and " : ", ") + there[n];
    }
    const std::string shown = written[i].directory.empty() ? "." : written[i].directory;
    problem((written[i].directory.empty() ? "working directory (" : "directory (") + shown + ")",
            "not writable for " + host::userName(user) + ", so no run can write " + which,
            "let the user write it (chmod g+w " + shown + " with a group of the user's)");
  }
}

// On a board a group shares, each member's runs write the log, so it must be the sysop's (the
// working directory's owner) and group-writable; a configuration file a member owns could send
// everyone's runs elsewhere.
void Check::checkSharedBoard() {
  host::Ownership board;
  if (host::ownershipOf(std::string(), &board) != 0 || (board.mode & S_IWGRP) == 0) return;
  const std::string sysop = host::userName(board.owner);
  if (auto log = entryOf(kErrorLogName)) {
    host::Ownership owner;
    const std::string name = fileText(kErrorLogName, log->path);
    if (log->attributes.kind == host::Kind::kMissing) {
      problem(name,
              "missing on a board a group shares: the log a member's run makes is that "
              "member's, and the other members' failures are then not logged",
              "make it as " + sysop + " with mode 664: install -m 664 /dev/null ERROR.LOG");
    } else if (host::ownershipOf(log->path, &owner) == 0) {
      if (owner.owner != board.owner) {
        problem(name,
                "belongs to " + host::userName(owner.owner) + ", not to " + sysop +
                    " who owns the board: the other members' runs do not write into it",
                "chown " + sysop + " " + log->path);
      }
      if ((owner.mode & S_IWGRP) == 0) {
        problem(name, "is not group-writable: the members' failures are not logged",
                "chmod g+w " + log->path);
      }
    }
  }
  if (auto config = entryOf(kConfigFileName);
      config && config->attributes.kind == host::Kind::kFile) {
    host::Ownership owner;
    if (!configRefused_ && host::ownershipOf(config->path, &owner) == 0 &&
        owner.owner != board.owner) {
      problem(fileText(kConfigFileName, config->path),
              "belongs to " + host::userName(owner.owner) + ", not to " + sysop +
                  " who owns the board: a member could send every run's files elsewhere",
              "chown " + sysop + " " + config->path);
    }
  }
}

LookResult Check::run(const std::vector<std::string>& arguments) {
  try {
    readCommandLine(s_, arguments);
  } catch (const RunError& error) {
    failure(error, FailedIn::kCommandLine, false);
    return {1, lines_, std::string()};
  }
  const bool configRead = checkConfigFile();
  if (configRead) {
    s_.trailTextFileName = s_.directoryPrefix + s_.trailTextFileName;
    s_.sayFileName = s_.directoryPrefix + s_.sayFileName;
    checkTrailTextFile();
  }
  checkPositionFile();
  if (configRead) checkWrites();
  checkSharedBoard();
  if (lines_.empty()) return {0, std::string(kNoProblem), std::string()};
  return {1, lines_, std::string()};
}

}  // namespace

LookResult checkBoard(FileTable& files, host::FileSystem& fs,
                      const std::vector<std::string>& arguments) {
  try {
    return Check(files, fs).run(arguments);
  } catch (const std::bad_alloc&) {
    return {1, std::string(), "tagspin: no memory left for the check (error 7: Out of memory)\n"};
  }
}

}  // namespace tagspin
