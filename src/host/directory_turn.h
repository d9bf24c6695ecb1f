// The working directory's turn: one run at a time among those that ask for it.
#pragma once

#include "host/file_system.h"

#include <memory>

namespace tagspin::host {

// Takes the working directory's turn as FileSystem::lockWorkingDirectory promises.
Errno takeDirectoryTurn(Patience patience, std::unique_ptr<DirectoryLock>* lock);

}  // namespace tagspin::host
