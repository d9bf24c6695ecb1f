/*
 * Wraps a file system and makes chosen operations fail on chosen paths. FaultFileSystem hands out
 * files that hold the real one inside; their calls ask check, which counts the call and gives an
 * armed error or 0, and normally go on to the real object only on 0. The wrappers share the counts
 * and faults through a reference, so the FaultFileSystem has to outlive the files it opened.
 */
#include "test_support/fault_file_system.h"

#include <string_view>

namespace tagspin::testing {
namespace {

// base_ is held as a plain InputFile, so seek, now and userAttribute reach the real file through
// walkNoteSide.
class FaultInputFile : public InputFile, public host::WalkNoteInput {
 public:
  FaultInputFile(FaultFileSystem& fs, std::string path, std::unique_ptr<InputFile> base)
      : fs_(fs), path_(std::move(path)), base_(std::move(base)) {}
  Errno read(char* buffer, std::size_t n, std::size_t* got) override {
    if (Errno e = fs_.check(Operation::kRead, path_)) return e;
    return base_->read(buffer, n, got);
  }
  // The length is zeroed before the check, so a caller that gets an injected error still finds a
  // defined value there.
  Errno skipHole(std::uint64_t* length) override {
    *length = 0;
    if (Errno e = fs_.check(Operation::kSkipHole, path_)) return e;
    return base_->skipHole(length);
  }
  Errno stamp(FileStamp* out) override {
    if (Errno e = fs_.check(Operation::kStamp, path_)) return e;
    return base_->stamp(out);
  }
  Errno seek(std::uint64_t offset) override {
    if (Errno e = fs_.check(Operation::kSeek, path_)) return e;
    return host::walkNoteSide(*base_).seek(offset);
  }
  // Passed straight through: this call is not counted and no fault can hit it.
  Errno trustedOwner() override { return base_->trustedOwner(); }
  Errno now(Timestamp* out) override {
    if (Errno e = fs_.check(Operation::kClock, path_)) return e;
    return fs_.now(host::walkNoteSide(*base_), out);
  }
  Errno userAttribute(const std::string& name, std::size_t most, std::string* value) override {
    if (Errno e = fs_.check(Operation::kUserAttribute, path_)) return e;
    return host::walkNoteSide(*base_).userAttribute(name, most, value);
  }

 private:
  FaultFileSystem& fs_;
  std::string path_;
  std::unique_ptr<InputFile> base_;
};

class FaultOutputFile : public OutputFile, public host::WalkNoteOutput {
 public:
  FaultOutputFile(FaultFileSystem& fs, std::string path, std::unique_ptr<OutputFile> base)
      : fs_(fs), path_(std::move(path)), base_(std::move(base)) {}
  Errno write(const char* data, std::size_t n) override {
    if (Errno e = fs_.check(Operation::kWrite, path_)) {
      base_.reset();  // a failed write abandons the new file, as the real one does
      return e;
    }
    // Once an injected failure has dropped base_, later calls that pass their check give EBADF.
    return base_ ? base_->write(data, n) : EBADF;
  }
  // Two faults can hit a close. kClose strikes before the real close: the real file is dropped
  // without its close being called, and placed_ is left as it was. kLateClose is checked only
  // after the real close has succeeded, so the caller gets an error although the new content is
  // already in place.
  Errno close() override {
    if (Errno e = fs_.check(Operation::kClose, path_)) {
      base_.reset();
      return e;
    }
    if (!base_) return EBADF;
    Errno e = base_->close();
    placed_ = base_->placed();
    if (e == 0) {
      e = fs_.check(Operation::kLateClose, path_);
      // After a real close that succeeded, placed_ is true only when the late fault fired. A close
      // that gives 0 leaves it false, so placed() tells something only after a failed close.
      placed_ = e != 0;
    }
    return e;
  }
  bool placed() const override { return placed_; }
  Errno setUserAttribute(const std::string& name, std::string_view value) override {
    if (Errno e = fs_.check(Operation::kSetUserAttribute, path_)) return e;
    return base_ ? host::walkNoteSide(*base_).setUserAttribute(name, value) : EBADF;
  }

 private:
  FaultFileSystem& fs_;
  std::string path_;
  std::unique_ptr<OutputFile> base_;
  bool placed_ = false;
};

class FaultUpdateFile : public UpdateFile {
 public:
  FaultUpdateFile(FaultFileSystem& fs, std::string path, std::unique_ptr<UpdateFile> base)
      : fs_(fs), path_(std::move(path)), base_(std::move(base)) {}
  Errno size(std::uint64_t* bytes) override { return base_->size(bytes); }
  Errno readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t* got) override {
    if (Errno e = fs_.check(Operation::kRead, path_)) return e;
    return base_->readAt(offset, buffer, n, got);
  }
  Errno writeAt(std::uint64_t offset, const char* data, std::size_t n) override {
    if (Errno e = fs_.check(Operation::kWrite, path_)) return e;
    return base_->writeAt(offset, data, n);
  }
  Errno append(const char* data, std::size_t n, std::uint64_t* at) override {
    if (Errno e = fs_.check(Operation::kWrite, path_)) return e;
    return base_->append(data, n, at);
  }
  // Unlike FaultOutputFile, this closes the real file even when a fault fires. The injected error
  // then hides whatever the real close gave.
  Errno close() override {
    Errno e = fs_.check(Operation::kClose, path_);
    Errno closed = base_->close();
    return e != 0 ? e : closed;
  }

 private:
  FaultFileSystem& fs_;
  std::string path_;
  std::unique_ptr<UpdateFile> base_;
};

// An empty suffix matches every path, so a fault with one applies to its operation on any file.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Counts the call whether it fails or not, then tries the faults in the order of faults_. Each
// fault counts its own matches: with after at 2, the first two matching calls pass it and the
// third and later ones fail. A fault that fires ends the search, so those behind it do not count
// that call.
Errno FaultFileSystem::check(Operation operation, const std::string& path) {
  ++calls_[static_cast<std::size_t>(operation)];
  for (Armed& armed : faults_) {
    if (armed.fault.operation != operation || !endsWith(path, armed.fault.pathSuffix)) continue;
    if (armed.seen++ >= armed.fault.after) return armed.fault.error;
  }
  return 0;
}

// A fixed clock answers without asking the host, and clockShift_ does not apply to it. Otherwise
// the shift moves the host's seconds alone: -60 turns 1000 into 940.
Errno FaultFileSystem::now(host::WalkNoteInput& host, Timestamp* out) {
  if (fixedClock_) {
    *out = *fixedClock_;
    return 0;
  }
  if (Errno e = host.now(out)) return e;
  out->seconds += clockShift_;
  return 0;
}

Errno FaultFileSystem::look(const std::string& path, host::Marks marks, Attributes* out,
                            std::unique_ptr<host::Found>* found) {
  if (Errno e = check(Operation::kLook, path)) return e;
  return base_.look(path, marks, out, found);
}

Errno FaultFileSystem::listDirectory(const std::string& path, std::vector<std::string>* names) {
  if (Errno e = check(Operation::kListDirectory, path)) return e;
  return base_.listDirectory(path, names);
}

Errno FaultFileSystem::openInput(const std::string& path, std::unique_ptr<InputFile>* file,
                                 std::unique_ptr<host::Found> found) {
  // The check stands before the real open, so an injected failure opens nothing. The caller's
  // *file is set only after both have passed.
  if (Errno e = check(Operation::kOpenInput, path)) return e;
  std::unique_ptr<InputFile> base;
  if (Errno e = base_.openInput(path, &base, std::move(found))) return e;
  *file = std::make_unique<FaultInputFile>(*this, path, std::move(base));
  return 0;
}

Errno FaultFileSystem::openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                                  std::unique_ptr<host::Found> found) {
  if (Errno e = check(Operation::kOpenOutput, path)) return e;
  std::unique_ptr<OutputFile> base;
  if (Errno e = base_.openOutput(path, &base, std::move(found))) return e;
  *file = std::make_unique<FaultOutputFile>(*this, path, std::move(base));
  return 0;
}

Errno FaultFileSystem::openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) {
  if (Errno e = check(Operation::kOpenUpdate, path)) return e;
  std::unique_ptr<UpdateFile> base;
  if (Errno e = base_.openUpdate(path, &base)) return e;
  *file = std::make_unique<FaultUpdateFile>(*this, path, std::move(base));
  return 0;
}

Errno FaultFileSystem::takeDirectoryTurn(TurnPatience patience,
                                         std::unique_ptr<DirectoryTurn>* turn) {
  // The turn comes with no path, so "." is given to check: a fault for it matches with the suffix
  // "." or an empty one.
  if (Errno e = check(Operation::kTakeTurn, ".")) return e;
  return base_.takeDirectoryTurn(patience, turn);
}

}  // namespace tagspin::testing
