#include "io/text_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "base/run_error.h"
#include "host/files/walk_note_host.h"
#include "io/host_errors.h"
#include "io/line_reader.h"

namespace tagspin {
namespace {

constexpr char kEndOfFile = 0x1A;
constexpr std::size_t kAppendWindow = 128;
constexpr std::size_t kFlushSize = 64 * 1024;
// How long a run waits for the runs ahead of it on the working directory before it goes on
// without its turn: five seconds for each that holds it (a user at a login can bear that, and
// one stuck or stopped with the turn holds no one up for longer), however many go before it,
// but a minute at most in all.
constexpr host::TurnPatience kTurnPatience = {.holderMilliseconds = 5000,
                                              .mostMilliseconds = 60000};

FileAction openAction(OpenMode mode) {
  switch (mode) {
    case OpenMode::kInput:
      return FileAction::kOpenInput;
    case OpenMode::kOutput:
      return FileAction::kOpenOutput;
    default:
      return FileAction::kOpenAppend;
  }
}

// Where an Append file's text ends: the first end-of-file byte among its last 128 bytes, else
// its end (*atEnd tells which).
host::Errno findAppendPosition(host::UpdateFile& file, std::uint64_t* position, bool* atEnd) {
  std::uint64_t size = 0;
  if (host::Errno e = file.size(&size); e != 0) return e;
  std::uint64_t start = size > kAppendWindow ? size - kAppendWindow : 0;
  char window[kAppendWindow];
  std::size_t got = 0;
  if (host::Errno e = file.readAt(start, window, size - start, &got); e != 0) return e;
  const char* mark = std::find(window, window + got, kEndOfFile);
  *atEnd = mark == window + got;
  *position = *atEnd ? size : start + static_cast<std::uint64_t>(mark - window);
  return 0;
}

}  // namespace

struct FileTable::TextFile {
  OpenMode mode;
  std::string path;
  host::Attributes attributes;               // what the name named when it was opened
  std::optional<LineReader> reader;          // Input
  std::unique_ptr<host::OutputFile> output;  // Output
  std::unique_ptr<host::UpdateFile> update;  // Append
  std::string name;                          // as the run named it
  std::uint64_t linesRead = 0;               // Input: lines asked for by readFileLine
  std::uint64_t position = 0;                // Append: where the pending bytes go
  bool placed = false;                       // Append: the first bytes have found their place
  std::string pending;                       // written bytes not yet handed to the host
  std::string attributeName;                 // Output: an attribute to set before closing
  std::string attributeValue;
  bool broken = false;  // a write failed: closing only frees the slot
};

FileTable::FileTable(host::FileSystem& fs) : fs_(fs) {}

FileTable::~FileTable() = default;

// One file under two names (another spelling, a name from the root, a link)
// is still one file; a file not yet on the disk is known by its name alone.
bool FileTable::isSameFile(TextFile& open, const Resolved& wanted) {
  if (open.path == wanted.path) return true;
  host::FileStamp stamp;
  if (open.attributes.kind == host::Kind::kMissing && open.reader &&
      open.reader->hostFile().stamp(&stamp) == 0) {
    // Opened by its name alone: the open file itself tells which it is.
    open.attributes.kind = host::Kind::kFile;
    open.attributes.device = stamp.device;
    open.attributes.inode = stamp.inode;
  }
  return open.attributes.kind != host::Kind::kMissing &&
         wanted.attributes.kind != host::Kind::kMissing &&
         open.attributes.device == wanted.attributes.device &&
         open.attributes.inode == wanted.attributes.inode;
}

void FileTable::openTextFile(int slot, std::string_view name, OpenMode mode) {
  try {
    openSlot(slot, name, mode);
  } catch (RunError& error) {
    error.concerning({.name = std::string(name)});
    throw;
  }
}

void FileTable::requireTrustedOwner(int slot) {
  TextFile& file = fileIn(slot);
  if (!file.reader) return;
  if (const host::Errno e = file.reader->hostFile().trustedOwner(); e != 0) {
    throw runErrorFor(FileAction::kOpenInput, e).concerning(fileOf(slot));
  }
}

void FileTable::openSlot(int slot, std::string_view name, OpenMode mode) {
  if (slot < 0 || slot > kMaxSlot) throw RunError(kBadFileNameOrNumber);
  if (name.empty()) throw RunError(kBadFileNameOrNumber);
  CanonicalName canonical = checkFileName(name, false, depthFor(name));
  if (slot == 0) throw RunError(kBadFileNameOrNumber);
  if (slots_[slot]) throw RunError(kFileAlreadyOpen);
  if (canonical.components.empty() || canonical.endsInSeparator) throw RunError(kBadFileName);
  Resolved resolved = resolve(canonical, canonical.components.size() - 1);
  if (mode == OpenMode::kInput && openedByItsName(slot, name, canonical, resolved.path)) return;
  resolved = resolve(canonical, canonical.components.size(), std::move(resolved));
  for (const auto& other : slots_) {
    if (other && isSameFile(*other, resolved) &&
        !(other->mode == OpenMode::kInput && mode == OpenMode::kInput)) {
      throw RunError(kFileAlreadyOpen);
    }
  }
  FileAction action = openAction(mode);
  auto file = std::make_unique<TextFile>();
  file->mode = mode;
  file->name = name;
  file->path = resolved.path;
  file->attributes = resolved.attributes;
  // A failure of the open names the path it opens.
  auto check = [&](host::Errno e, const host::Attributes& target = {}) {
    if (e != 0) throw runErrorFor(action, e, target).concerning({.hostPath = resolved.path});
  };
  switch (mode) {
    case OpenMode::kInput: {
      std::unique_ptr<host::InputFile> input;
      check(fs_.openInput(resolved.path, &input, std::move(resolved.found)));
      file->reader.emplace(std::move(input));
      break;
    }
    case OpenMode::kOutput:
      check(fs_.openOutput(resolved.path, &file->output, std::move(resolved.found)),
            resolved.attributes);
      break;
    case OpenMode::kAppend: {
      check(fs_.openUpdate(resolved.path, &file->update), resolved.attributes);
      // Writing starts at the first end-of-file byte among the last 128 bytes, else at the end;
      // the first write looks again, since another run may have appended meanwhile.
      bool atEnd = false;
      check(findAppendPosition(*file->update, &file->position, &atEnd));
      break;
    }
  }
  slots_[slot] = std::move(file);
}

// The usual Input open, with no look at the entry first: the name as the check gave it is
// opened in its directory (the host path resolve found for it), and only a name the directory
// does not hold (another spelling may stand for it) or a second open file (which must not be
// the same file) takes the look at it in resolve. True when the file is open in the slot; a
// failure other than a missing file is raised.
bool FileTable::openedByItsName(int slot, std::string_view name, const CanonicalName& canonical,
                                std::string directory) {
  for (const auto& other : slots_) {
    if (other) return false;
  }
  if (canonical.components.size() > 1) directory += '/';
  const std::string& leaf = canonical.components.back();
  std::string path = directory + leaf;
  if (knownOtherSpellings(directory).value_or(false)) return false;  // open the listed spelling
  std::unique_ptr<host::InputFile> input;
  const host::Errno e = fs_.openInput(path, &input, std::move(presentFound_));
  if (e == ENOENT) return false;
  if (e != 0) throw runErrorFor(FileAction::kOpenInput, e).concerning({.hostPath = path});
  if (findsOtherSpellings(directory, leaf)) return false;
  auto file = std::make_unique<TextFile>();
  file->mode = OpenMode::kInput;
  file->name = name;
  file->path = std::move(path);
  file->reader.emplace(std::move(input));
  slots_[slot] = std::move(file);
  return true;
}

FileTable::TextFile& FileTable::fileIn(int slot) {
  if (slot <= 0 || slot > kMaxSlot || !slots_[slot]) throw RunError(kBadFileNameOrNumber);
  return *slots_[slot];
}

void FileTable::readFileLine(int slot, std::string& line) {
  TextFile& file = fileIn(slot);
  if (file.mode != OpenMode::kInput) throw RunError(kInputPastEnd).concerning(fileOf(slot));
  ++file.linesRead;
  try {
    file.reader->readLine(line);
  } catch (RunError& error) {
    error.concerning(fileOf(slot));
    throw;
  }
}

bool FileTable::fileAtEnd(int slot) {
  LineReader& reader = lineReader(slot);
  try {
    return reader.atEnd();
  } catch (RunError& error) {
    error.concerning(fileOf(slot));
    throw;
  }
}

LineReader& FileTable::lineReader(int slot) {
  TextFile& file = fileIn(slot);
  if (file.mode != OpenMode::kInput) throw RunError(kBadFileMode).concerning(fileOf(slot));
  return *file.reader;
}

void FileTable::writeFileLine(int slot, std::string_view text) {
  TextFile& file = fileIn(slot);
  if (file.mode == OpenMode::kInput) throw RunError(kBadFileMode).concerning(fileOf(slot));
  if (file.broken) throw RunError(kDeviceIoError).concerning(fileOf(slot));
  file.pending.append(text);
  file.pending.append("\r\n");
  if (file.pending.size() >= kFlushSize) flush(slot, file);
}

// Hands the pending bytes of an Append file to the host, all of them or none. The first go
// where the text ends at this moment, not where it ended at the open: at the end-of-file byte
// found then, else at the end in one step, so that records of runs appending at the same time
// follow one another whole.
host::Errno FileTable::writeUpdate(TextFile& file) {
  if (!file.placed) {
    bool atEnd = false;
    if (host::Errno e = findAppendPosition(*file.update, &file.position, &atEnd); e != 0) return e;
    file.placed = true;
    if (atEnd) return file.update->append(file.pending.data(), file.pending.size(), &file.position);
  }
  return file.update->writeAt(file.position, file.pending.data(), file.pending.size());
}

// Hands the pending bytes to the host. A full disk closes the file and frees
// the slot; any other failure leaves the slot holding a file that only closes.
void FileTable::flush(int slot, TextFile& file) {
  if (file.pending.empty()) return;
  host::Errno e = file.output ? file.output->write(file.pending.data(), file.pending.size())
                              : writeUpdate(file);
  if (e == 0) {
    file.position += file.pending.size();
    file.pending.clear();
    return;
  }
  RunError error = runErrorFor(FileAction::kWrite, e).concerning(fileOf(slot));
  if (error.number() == kDiskFull) {
    slots_[slot].reset();
  } else {
    file.broken = true;
    file.pending.clear();
  }
  throw error;
}

void FileTable::close(int slot, bool commit) {
  std::unique_ptr<TextFile> file = std::move(slots_[slot]);
  if (!file || file->broken || !commit) return;
  host::Errno e = 0;
  if (file->output) {
    if (!file->pending.empty()) e = file->output->write(file->pending.data(), file->pending.size());
    if (e == 0 && !file->attributeName.empty()) {
      (void)host::walkNoteSide(*file->output)
          .setUserAttribute(file->attributeName, file->attributeValue);
    }
    if (e == 0) e = file->output->close();
    if (e != 0 && file->output->placed()) {
      lateFailures_.push_back({file->name, file->path, e});
      return;
    }
  } else if (file->update) {
    if (!file->pending.empty()) e = writeUpdate(*file);
    host::Errno closed = file->update->close();
    if (e == 0) e = closed;
  }
  if (e != 0) throw runErrorFor(FileAction::kWrite, e).concerning({file->name, file->path});
}

void FileTable::closeFile(int slot) {
  if (slot < 0 || slot > kMaxSlot) return;
  close(slot, true);
}

void FileTable::closeAllFiles() {
  std::optional<RunError> first;
  for (int slot = 1; slot <= kMaxSlot; ++slot) {
    if (!slots_[slot]) continue;
    try {
      close(slot, true);
    } catch (const RunError& error) {
      if (!first) first = error;
    }
  }
  if (first) throw *first;
}

FailedFile FileTable::fileOf(int slot) const {
  if (!isOpen(slot)) return {};
  const TextFile& file = *slots_[slot];
  return {file.name, file.path, file.linesRead};
}

std::unique_ptr<host::DirectoryTurn> FileTable::takeDirectoryTurn(host::Errno* refusal) {
  std::unique_ptr<host::DirectoryTurn> turn;
  const host::Errno e = fs_.takeDirectoryTurn(kTurnPatience, &turn);
  if (e != 0) turn.reset();
  if (refusal != nullptr) *refusal = e;
  // Under the turn, what a killed run left goes, looked for among the run's own listing if any.
  if (turn) fs_.sweepStaleFiles(workingNames_ ? &*workingNames_ : nullptr);
  return turn;
}

bool FileTable::isOpen(int slot) const {
  return slot > 0 && slot <= kMaxSlot && slots_[slot] != nullptr;
}

std::string FileTable::userAttribute(int slot, const std::string& name, std::size_t most) {
  std::string value;
  if (!isOpen(slot) || slots_[slot]->mode != OpenMode::kInput) return value;
  try {
    host::InputFile& in = slots_[slot]->reader->hostFile();
    if (host::walkNoteSide(in).userAttribute(name, most, &value) != 0) value.clear();
  } catch (const std::bad_alloc&) {
    value.clear();  // no room to read it: as if there were none
  }
  return value;
}

void FileTable::setUserAttribute(int slot, const std::string& name, std::string_view value) {
  if (!isOpen(slot) || !slots_[slot]->output) return;
  TextFile& file = *slots_[slot];
  try {
    file.attributeName = name;
    file.attributeValue = value;
  } catch (const std::bad_alloc&) {
    file.attributeName.clear();  // no room for it: the file goes in place without it
  }
}

}  // namespace tagspin
