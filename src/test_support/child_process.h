// Work a test does in a child process of its own (a limit, another user, a lock that must be
// another process's), and waiting for a child to end.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace tagspin::testing {

// Everything that comes through fd (a pipe or a FIFO) until its writers have closed it, reads
// interrupted by a signal taken again; fd stays open.
std::string readToEnd(int fd);

// The exit status a wait gave, or 128 + the signal that ended the child.
int exitStatusOf(int raw);

// Waits for the child to end, through interrupted waits: its exit status as exitStatusOf gives
// it, or -1 when there is no such child.
int waitForExit(pid_t child);

// What a child runs under besides the test's own process state.
struct ChildLimits {
  // The largest file the child may write, the signal for passing it ignored: a write beyond
  // it just fails, as on a full disk.
  rlim_t fileSizeLimit = RLIM_INFINITY;
};

// The id of a process that has ended and been waited for: surely nobody's now, as the process
// of a run killed long ago.
pid_t goneProcessId();

// Runs body in a forked child and waits for it: the status body returned (0 to 255), or
// 128 + the signal that ended the child; -1 when no child could be made, 125 when the child
// could not take the limits.
int runInChild(const std::function<int()>& body, const ChildLimits& limits = {});

// Runs body in a forked child as runInChild does and gives the text body returned (a short
// one: it waits in a pipe until the child has ended), with a note when the child failed.
std::string textFromChild(const std::function<std::string()>& body, const ChildLimits& limits = {});

// A child that gets hold of what another process must hold (a lock, the directory's turn) and
// keeps it until the object lets it go or goes.
class HoldingChild {
 public:
  // take runs first in the child and tells whether it got hold; then hold runs, given a test of
  // whether the object has let go (without one, the child just waits for that), and the child
  // ends.
  explicit HoldingChild(const std::function<bool()>& take,
                        const std::function<void(const std::function<bool()>& letGo)>& hold = {});
  ~HoldingChild() { letGo(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether take got hold.
  bool held() const { return held_; }
  // Tells the child to let go and waits for it to end.
  void letGo();

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace tagspin::testing
