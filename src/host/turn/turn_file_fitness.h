// The turn file's fitness: which modes and owners a turn file may have, the setting of them on
// one this user made, and the setting aside of an entry that is no fit turn file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace tagspin::host {

// The mode of a turn file of that group: readable by the same people as may write it, so that
// no one who may not write the directory can open it at all (a read lock of theirs would keep
// out every run's write lock).
mode_t turnFileMode(const struct stat& directory, gid_t fileGroup);

// Whether the entry is of the shape a turn file has: a plain file of one name.
bool turnFileShape(const struct stat& file);

// A turn file of this user's own (of the turn file's shape) gets the owner, group and mode it
// should have: root's goes to the directory's owner and group, so that the owner's own runs
// share it; another user's gets the directory's group where it may write there by that group
// (a first run that was not a member may have left another); a umask may have left the mode
// narrower.
void setTurnFileMode(int fd, struct stat* file, const struct stat& directory, uid_t user);

// Whether the two are the same entry, unchanged: the same file, and nothing (a chmod, a chown,
// a link) has touched its status since.
bool sameUnchanged(const struct stat& a, const struct stat& b);

// Sets the entry seen aside, which is no turn file this run can use, unless it has gone or
// changed since: takes it away, or, where it cannot be (a directory with entries in it),
// renames it to its aside name. False when the directory lets this user do neither (a sticky
// directory and another user's entry, a read-only file system). Async-signal-safe.
bool setAside(int directory, const struct stat& seen);

// What a wait knows of whether the directory's file system keeps the modes files are given
// (some give every file one mode, as they were mounted, so a turn file there may grant reading
// to all however it is made): unknown until it matters, when a turn file found grants reading
// to others. Async-signal-safe.
class ModeKeeping {
 public:
  // A file this wait made, asking for the mode asked, with its status: one with bits it did not
  // ask for tells that modes are not kept.
  void made(const struct stat& file, mode_t asked);
  // Whether modes are kept, found out once where not known: a file made with mode 0600 has no
  // more bits than that. Taken as kept where no file can be made.
  bool kept(int directory);
  // Whether the entry may serve as the turn, as fitTurnFile judges it, its reading judged where
  // modes are kept.
  bool fit(const struct stat& file, const struct stat& dirStatus, int directory);

 private:
  enum class State { kUnknown, kKept, kIgnored };
  State state_ = State::kUnknown;
};

}  // namespace tagspin::host
