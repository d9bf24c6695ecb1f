// The file system of a POSIX host (Linux): real files, real locks.
#pragma once

#include "host/file_system.h"

namespace tagspin::host {

class PosixFileSystem : public FileSystem {
 public:
  Errno workingDirectoryDepth(int* depth) override;
  Errno now(Timestamp* out) override;
  Errno attributes(const std::string& path, Attributes* out) override;
  Errno listDirectory(const std::string& path, std::vector<std::string>* names) override;
  Errno openInput(const std::string& path, std::unique_ptr<InputFile>* file) override;
  Errno openOutput(const std::string& path, std::unique_ptr<OutputFile>* file) override;
  Errno openUpdate(const std::string& path, std::unique_ptr<UpdateFile>* file) override;
  Errno lockWorkingDirectory(Patience patience, std::unique_ptr<DirectoryLock>* lock) override;
};

}  // namespace tagspin::host
