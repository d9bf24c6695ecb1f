// The program's text files: numbered slots, three open modes, line reading
// and writing, closing, and the directory search behind the existence test. The table's
// finding of host entries by DOS name stands in name_lookup.cpp, its search in
// file_search.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_error.h"
#include "host/files/file_system.h"
#include "io/file_name.h"

namespace tagspin {

enum class OpenMode { kInput, kOutput, kAppend };

class LineReader;

inline constexpr int kMaxSlot = 255;

class FileTable {
 public:
  explicit FileTable(host::FileSystem& fs);
  ~FileTable();  // abandons what is still open: an unfinished output file keeps its old content
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Checks the name and opens the file in the slot; Input reads from the start,
  // Output replaces the file, Append writes behind its text. Raises RunError.
  void openTextFile(int slot, std::string_view name, OpenMode mode);
  // Raises 75 when the Input file in the slot belongs to no owner the run trusts (see
  // host/file_system.h), for a file whose text steers the run; the file stays open.
  void requireTrustedOwner(int slot);
  // Reads the next line of an Input file into line (52, 62, 5 and read errors).
  void readFileLine(int slot, std::string& line);
  // True when nothing readable is left in an Input file; reads nothing away (52, 54).
  [[nodiscard]] bool fileAtEnd(int slot);
  // The line reader of an Input file, for a walk over many lines that looks the
  // slot up only once; fails as fileAtEnd does (52, 54). Valid until the slot is closed.
  LineReader& lineReader(int slot);
  // Writes text and CR LF to an Output or Append file, bytes unchanged (52, 54, 61).
  void writeFileLine(int slot, std::string_view text);
  // Puts every written byte into the file and frees the slot; a free slot is no error.
  void closeFile(int slot);
  // Closes every open file; the first failure is raised after all are closed.
  void closeAllFiles();
  // The stored name (upper case, no directory) of the first plain, visible file
  // matching the name, wildcards allowed; empty when none matches. A failing disk
  // or device fails the search (71, 72, 68, 57).
  [[nodiscard]] std::string findFileName(std::string_view name);
  // Whether findFileName of the name gives the name itself.
  [[nodiscard]] bool fileIsPresent(std::string_view name);
  // Whether the slot holds an open file.
  bool isOpen(int slot) const;
  // The host path a name maps to as an open of it would find it, and what the name names there
  // (kMissing for a file not made yet; no hidden or system marks): it only looks. Raises the
  // RunError an open would for the name (64, 68, 52), a missing directory on the way (76) or an
  // entry the run may not follow, naming the path as far as it was found.
  struct HostEntry {
    std::string path;
    host::Attributes attributes;
  };
  [[nodiscard]] HostEntry hostEntryOf(std::string_view name);
  // Takes the working directory's turn (and sweeps what a killed run left there): waits until no
  // other run holds it, and keeps it for this run until the result goes: five seconds at most for
  // each run that holds it meanwhile, a minute at most in all. Empty when the wait runs out,
  // something in the directory keeps the turn from this run, or the user or the file system cannot
  // have it: the run then goes on without it, and *refusal (when given) gets why, as
  // FileSystem::takeDirectoryTurn tells it (0 with the turn). No file is locked.
  std::unique_ptr<host::DirectoryTurn> takeDirectoryTurn(host::Errno* refusal = nullptr);

  // The value of an Input file's extended attribute name, as the host keeps it beside the
  // file; empty when it has none, the host keeps none, it is longer than most bytes, or the
  // slot holds no Input file. Never fails.
  std::string userAttribute(int slot, const std::string& name, std::size_t most);
  // Gives an Output file an extended attribute, set after its last bytes are written and before
  // closing puts it in place; where the host keeps none the file goes in place without it.
  // Never fails, and closing fails or succeeds as it would without it.
  void setUserAttribute(int slot, const std::string& name, std::string_view value);

  // The file in the slot as a failure names it: its name as the run gave it, its host path and
  // the number of lines readFileLine read from it; an empty name when the slot holds none.
  [[nodiscard]] FailedFile fileOf(int slot) const;

  // A file whose new content went in place though its closing failed after that (the sync of
  // its directory, or the close itself): no failure of the step, but the content may not be on
  // the disk yet.
  struct LateFailure {
    std::string name;
    std::string hostPath;
    host::Errno error = 0;
  };
  // The late failures since the last call, oldest first.
  std::vector<LateFailure> takeLateFailures() { return std::exchange(lateFailures_, {}); }

 private:
  struct TextFile;
  struct Resolved {
    std::string path;
    host::Attributes attributes;
    std::unique_ptr<host::Found> found;  // where the look at the last component found it
    std::size_t count;  // how many of the name's components it holds (none in a Resolved{})
  };

  static bool isSameFile(TextFile& open, const Resolved& wanted);
  void openSlot(int slot, std::string_view name, OpenMode mode);
  bool openedByItsName(int slot, std::string_view name, const CanonicalName& canonical,
                       std::string directory);
  bool findsOtherSpellings(const std::string& directory, const std::string& name);
  std::optional<bool> knownOtherSpellings(const std::string& directory) const;
  // Lists the directory, noting the names of the working directory's for the sweep.
  host::Errno listDirectory(const std::string& path, std::vector<std::string>* names);
  int workingDepth();
  int depthFor(std::string_view name);
  Resolved resolve(const CanonicalName& name, std::size_t count, Resolved way = {});
  TextFile& fileIn(int slot);
  static host::Errno writeUpdate(TextFile& file);
  void flush(int slot, TextFile& file);
  void close(int slot, bool commit);

  host::FileSystem& fs_;
  int workingDepth_ = -1;
  std::array<std::unique_ptr<TextFile>, kMaxSlot + 1> slots_;
  std::vector<LateFailure> lateFailures_;
  // Of each directory asked (by its host path), whether it reaches an entry under another
  // spelling as well: there a name is opened and replaced as the directory lists it.
  std::vector<std::pair<std::string, bool>> otherSpellings_;
  // Where findFileName's look found the name it found present, for the open by that name that
  // usually comes next (the host takes it only for the same path).
  std::unique_ptr<host::Found> presentFound_;
  // The names of the run's latest listing of the working directory, once it made one.
  std::optional<std::vector<std::string>> workingNames_;
};

}  // namespace tagspin
