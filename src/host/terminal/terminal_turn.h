// Runs that share a terminal take turns on it, so their screens and modes never mix.
#pragma once

#include "host/system/descriptor.h"

namespace tagspin::host {

enum class Turn { kTaken, kUnserialized, kNotComing };

// Waits for the run's turn on the terminal on ttyFd: a write lock of an open file description
// on its device, which only a user who may write the terminal can take, held through lock until
// the terminal is given back (awaited at most 5 s). Where the device cannot be opened for
// writing or locked the run goes on without turns; lock then holds nothing.
Turn takeTurn(int ttyFd, Fd& lock);

}  // namespace tagspin::host
