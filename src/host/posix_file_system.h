// The file system of a POSIX host (Linux): real files, real locks.
#pragma once

#include "host/fifo_wait.h"
#include "host/file_system.h"
#include "host/trust.h"

#include <optional>
#include <string>
#include <vector>

namespace tagspin::host {

class ReplaceContext;
struct Looked;
struct Place;

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  // Puts the renames not yet synced on the disk.
  ~PosixFileSystem() override;
  Errno workingDirectoryDepth(int* depth) override;
  Errno now(Timestamp* out) override;
  Errno attributes(const std::string& path, Attributes* out) override;
  Errno entry(const std::string& path, Attributes* out) override;
  Errno listDirectory(const std::string& path, std::vector<std::string>* names) override;
  Errno openInput(const std::string& path, std::unique_ptr<InputFile>* file) override;
  Errno openOutput(const std::string& path, std::unique_ptr<OutputFile>* file) override;
  Errno openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) override;
  Errno lockWorkingDirectory(Patience patience, std::unique_ptr<DirectoryLock>* lock) override;

 private:
  Errno look(const std::string& path, Attributes* out, bool marks);
  // Locates path for an open; *again tells whether the place is the one the look just before
  // found for the same path, which is then taken rather than looked for anew.
  Errno locateForOpen(const std::string& path, Place* place, bool* again);
  Trust trust_;  // whom the run trusts, decided once
  std::unique_ptr<ReplaceContext> replaces_;
  StreamWait streamWait_;  // the run's one wait on what is no regular file
  // The temporary names the run's last listing of the working directory held, once it has one.
  std::optional<std::vector<std::string>> workingLeftovers_;
  bool workingListed_ = false;  // the working directory's descriptor has been read
  // The existing entry the last call, a look, found: a run looks at a file and opens it at once,
  // and the open need not find it again. Any other call forgets it.
  std::unique_ptr<Looked> looked_;
};

}  // namespace tagspin::host
