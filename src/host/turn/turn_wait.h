// The wait for the turn: the turn file opened or made, the lock on it waited for with a
// deadline that starts again for each holder, and which file the turn is on.
#pragma once

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "host/system/status.h"
#include "host/turn/directory_turn.h"

#include <sys/stat.h>

namespace tagspin::host {

// Whether the turn file's name still leads to the file held, which is the file of that status
// (an open file stays the same file, so its status once taken says which it is).
// Async-signal-safe.
bool stillTheTurnFile(int directory, const struct stat& held);

// Whether the turn the open file stands for is still held by the one it was waited on from:
// the holder takes the turn file away as it lets go, and a run waiting on it then waits on the
// one that takes its place; a run that takes the turn on a file that stays (a killed holder's,
// one its holder may not take away) marks it, moving its change time from what first (when
// given) tells. Async-signal-safe.
bool sameHolder(int fd, const void* first);

// The wait itself, with the directory open and its status known: 0, or the refusal
// takeDirectoryTurn promises. The deadline starts again each time the turn passes: the file
// waited on loses its name as its holder lets go, or, where it stays, the next holder marks it.
// Async-signal-safe: the stop handler takes a turn anew through it.
// *heldStatus, when given, tells which file is held.
Errno waitForTurn(int directory, const struct stat& dirStatus, TurnUser who,
                  RenewableDeadline deadline, Fd* held, struct stat* heldStatus = nullptr);

}  // namespace tagspin::host
