// The working directory's turn: one run at a time among those that ask for it, and only a user
// who may write the directory can hold it.
#pragma once

#include "host/system/descriptor.h"
#include "host/system/status.h"

#include <sys/types.h>

#include <memory>

namespace tagspin::host {

// The working directory's turn, held: the other processes asking for it wait until the object
// goes (or the process ends, however it ends).
class DirectoryTurn {
 public:
  virtual ~DirectoryTurn() = default;
};

// How long to wait for the turn while other processes hold it: holderMilliseconds for each
// holder, counted again from each time it passes from one to the next, so that a queue that
// moves is never given up on; mostMilliseconds at most in all (never less than one holder's).
struct TurnPatience {
  int holderMilliseconds = 0;
  int mostMilliseconds = 0;
};

// The file in the working directory whose lock is the turn. It begins with a period, so no
// 8.3 name reaches it; it is there only while a run holds the turn (or a killed one held it).
inline constexpr const char* kTurnFileName = ".tagspin.turn";

// Takes the working directory's turn as FileSystem::takeDirectoryTurn promises: a write lock
// of this open file description on the turn file, which only those who may write the directory
// can open at all. EAGAIN when one holder keeps it past a holder's patience (which starts again
// each time the turn passes to the next), ETIMEDOUT when the whole patience runs out first;
// EEXIST when a turn file another user left is no fit one (a link, a FIFO, a directory, one
// that grants reading or writing to those who may not write the directory, one this user may
// not open that no process holds) and this user may neither remove it nor rename it aside;
// EACCES when this user may not write the directory; another errno when the file system has no
// such lock. The turn file is made for user, in group where the directory gives its files no
// group of its own; root's is given to the directory's owner and group.
struct TurnUser {
  uid_t user;
  gid_t group;
};
// working, when given, is the working directory open for reading, which the turn then shares
// instead of opening it again.
[[nodiscard]] Errno takeDirectoryTurn(TurnPatience patience, std::unique_ptr<DirectoryTurn>* turn,
                                      TurnUser who, std::shared_ptr<Fd> working = nullptr);

// What the stop hook (Ctrl-Z) lets go of, filled in once the run waits for the turn: the turn
// this process holds or waits for, so that other runs go on while it stands stopped.
// Async-signal-safe.
void giveTurnBackForStop();

// What the stop hook takes again once the process goes on (fg): takes the turn given back again,
// waiting five seconds at most; false when another kept it (the run then goes on without it) or
// when the turn file is no longer the one it had. True when there was nothing to take back.
// Async-signal-safe.
bool retakeTurnAfterStop();

}  // namespace tagspin::host
