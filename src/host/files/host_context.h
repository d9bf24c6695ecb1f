// What the run's file operations share, found out once: who runs it, the directories its
// replaces renamed into and the syncs they owe, and what the host lets them do.
#pragma once

#include "host/system/descriptor.h"
#include "host/system/status.h"

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tagspin::host {

// The run's host context, found out once: who runs it, the directories its replaces renamed into
// and the syncs they owe, and what the host lets them do.
class HostContext {
 public:
  HostContext();
  // Syncs what is still owed; a failure then has nobody left to tell.
  ~HostContext();
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  // A readable descriptor of the directory a rename is about to go into (the working
  // directory's opened once for the run), or -1 when it cannot be read (nothing is synced
  // then). EPERM when the directory keeps its entries (append-only): the rename over the old
  // file would fail and its temporary name could not be taken away.
  [[nodiscard]] Errno prepare(const Fd& directory, int* readable);
  // The working directory's readable descriptor, prepared as above and shared with whoever
  // holds it (the listings, the turn), so that a run opens the directory once; null where it
  // cannot be read or keeps its entries. Only the first listing reads through it; a later one
  // opens the directory anew from it.
  std::shared_ptr<Fd> workingDirectory();
  // Notes a rename into the readable directory. The first one is owed; the next one (here or
  // in another directory) syncs every directory owed and this one, so that the two renames of
  // a run cost one sync. A directory that cannot be synced leaves the rename as the host keeps
  // it.
  [[nodiscard]] Errno renamed(int readable);
  // Whether the directory prepared as readable finds a name in other spellings too, as ask
  // tells of the first file replaced there: asked once a directory, and each time where the
  // directory cannot be read.
  bool findsOtherSpellings(int readable, const std::function<bool()>& ask);
  // Whether an anonymous file can be given a name through /proc/self/fd (a chroot or a
  // container may lack or cover /proc): asked of the first one, then known.
  bool canNameLater();
  uid_t user() const { return user_; }
  gid_t group() const { return group_; }
  // The id of the process, asked once.
  pid_t process();

 private:
  struct Directory {
    std::shared_ptr<Fd> readable;
    bool working = false;  // the working directory
    bool owed = false;
    std::optional<bool> findsOtherSpellings;
  };
  [[nodiscard]] Errno syncOwed();
  std::vector<Directory> directories_;
  std::optional<bool> procNamesFiles_;
  uid_t user_;
  gid_t group_;
  pid_t process_ = 0;
};

}  // namespace tagspin::host
