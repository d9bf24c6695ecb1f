// A file system that passes every call to another one, except those a test
// has switched to fail: the device conditions a real disk will not produce on
// demand (not ready, unknown medium, write fault) and any other errno.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/file_system.h"
#include "host/files/walk_note_host.h"

namespace tagspin::testing {

using host::Attributes;
using host::DirectoryTurn;
using host::Errno;
using host::FileStamp;
using host::FileSystem;
using host::InputFile;
using host::OutputFile;
using host::Timestamp;
using host::TurnPatience;
using host::UpdateFile;

enum class Operation {
  kLook,  // FileSystem::look
  kListDirectory,
  kOpenInput,
  kOpenOutput,
  kOpenUpdate,
  kRead,              // InputFile::read and UpdateFile::readAt
  kWrite,             // OutputFile::write, UpdateFile::writeAt and UpdateFile::append
  kClose,             // OutputFile::close and UpdateFile::close
  kLateClose,         // OutputFile::close puts the new file in place, then fails
  kTakeTurn,          // FileSystem::takeDirectoryTurn, whose path is "."
  kStamp,             // InputFile::stamp
  kSeek,              // WalkNoteInput::seek
  kUserAttribute,     // WalkNoteInput::userAttribute: ENOTSUP is a file system without them
  kSetUserAttribute,  // WalkNoteOutput::setUserAttribute
  kClock,             // WalkNoteInput::now
  kSkipHole,          // InputFile::skipHole
  kOperationCount,
};

// One switch: the operation on any path ending in pathSuffix fails with error,
// after the first `after` such calls have passed.
struct Fault {
  Operation operation;
  std::string pathSuffix;
  Errno error;
  int after = 0;
};

class FaultFileSystem : public FileSystem {
 public:
  explicit FaultFileSystem(FileSystem& base) : base_(base) {}

  // Arms a fault; it stays armed until clear().
  void inject(Fault fault) { faults_.push_back({fault, 0}); }
  // Disarms every fault.
  void clear() { faults_.clear(); }
  // The error an armed fault gives this call, or 0 to pass it on; counts the call.
  Errno check(Operation operation, const std::string& path);
  // How many calls of the operation have come through, failed ones included.
  int calls(Operation operation) const { return calls_[static_cast<std::size_t>(operation)]; }

  // The clock the program sees: the host's, this far ahead (or behind).
  void shiftClock(std::int64_t seconds) { clockShift_ = seconds; }
  // The clock the program sees stands still at this moment; nullopt gives back the host's.
  void setClock(std::optional<Timestamp> fixed) { fixedClock_ = fixed; }
  // The clock the program sees through a file, from the clock of the host the file lies on.
  Errno now(host::WalkNoteInput& host, Timestamp* out);

  Errno workingDirectoryDepth(int* depth) override { return base_.workingDirectoryDepth(depth); }
  Errno look(const std::string& path, host::Marks marks, Attributes* out,
             std::unique_ptr<host::Found>* found = nullptr) override;
  Errno listDirectory(const std::string& path, std::vector<std::string>* names) override;
  Errno openInput(const std::string& path, std::unique_ptr<InputFile>* file,
                  std::unique_ptr<host::Found> found = nullptr) override;
  Errno openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                   std::unique_ptr<host::Found> found = nullptr) override;
  Errno openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) override;
  Errno takeDirectoryTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn) override;
  void sweepStaleFiles(const std::vector<std::string>* listed) override {
    base_.sweepStaleFiles(listed);
  }

 private:
  struct Armed {
    Fault fault;
    int seen;
  };
  FileSystem& base_;
  std::vector<Armed> faults_;
  std::array<int, static_cast<std::size_t>(Operation::kOperationCount)> calls_{};
  std::int64_t clockShift_ = 0;
  std::optional<Timestamp> fixedClock_;
};

}  // namespace tagspin::testing
