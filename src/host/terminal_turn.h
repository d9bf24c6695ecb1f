// Runs that share a terminal take turns on it, so their screens and modes never mix.
#pragma once

namespace tagspin::host {

enum class Turn { kTaken, kUnserialized, kNotComing };

// Waits for the run's turn on the terminal on ttyFd: an exclusive lock on its device, held
// through lockFd until the terminal is given back (awaited at most 5 s). Where the device
// cannot be locked the run goes on without turns; lockFd is then -1.
Turn takeTurn(int ttyFd, int& lockFd);

}  // namespace tagspin::host
