// The file system of a POSIX host (Linux): real files, real locks.
#pragma once

#include "host/files/fifo_wait.h"
#include "host/files/file_system.h"
#include "host/files/trust.h"

#include <string>
#include <vector>

namespace tagspin::host {

class HostContext;
struct Place;

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  // Puts the renames not yet synced on the disk.
  ~PosixFileSystem() override;
  Errno workingDirectoryDepth(int* depth) override;
  Errno look(const std::string& path, Marks marks, Attributes* out,
             std::unique_ptr<Found>* found = nullptr) override;
  Errno listDirectory(const std::string& path, std::vector<std::string>* names) override;
  Errno openInput(const std::string& path, std::unique_ptr<InputFile>* file,
                  std::unique_ptr<Found> found = nullptr) override;
  Errno openOutput(const std::string& path, std::unique_ptr<OutputFile>* file,
                   std::unique_ptr<Found> found = nullptr) override;
  Errno openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) override;
  Errno takeDirectoryTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn) override;
  void sweepStaleFiles(const std::vector<std::string>* listed) override;

 private:
  // Locates path for an open: where found (a look's at the same path) says, when it does, which
  // is then taken rather than looked for anew (*again tells so).
  Errno locateForOpen(const std::string& path, std::unique_ptr<Found> found, Place* place,
                      bool* again);
  Trust trust_;  // whom the run trusts, decided once
  std::unique_ptr<HostContext> host_;
  StreamWait streamWait_;       // the run's one wait on what is no regular file
  bool workingListed_ = false;  // the working directory's descriptor has been read
};

}  // namespace tagspin::host
