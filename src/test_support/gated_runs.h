// Runs of the real binary started together: each child waits at a gate, and opening the gate
// lets them all go at the same instant.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support/child_process.h"

namespace tagspin::testing {

// A pipe whose write end, once closed everywhere, lets the waiting children go together.
class Gate {
 public:
  Gate();
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // Lets every child waiting at the gate go.
  void open();
  // In a child: returns when the gate opens.
  void waitInChild() const;

 private:
  int fds_[2] = {-1, -1};
};

struct GatedLaunch {
  std::string directory;
  std::string output = "/dev/null";  // standard output and standard error
  rlim_t fileSizeLimit = RLIM_INFINITY;
  // When open, standard output and standard error go there instead (a pipe the test reads,
  // which no file size limit touches); the test's own copy stays the test's to close.
  int outputDescriptor = -1;
  // A command that starts the program, such as setpriv with another user: the program follows
  // it; found on the PATH.
  std::vector<std::string> launcher = {};
};

// Forks a child that waits for the gate, then runs the program as the launch says, with
// standard input from /dev/null and no controlling terminal. The signal for passing the file
// size limit is ignored, so a write beyond it just fails.
pid_t startAtGate(const Gate& gate, const GatedLaunch& launch);

// Forks a child that runs the program at once as the launch says, as startAtGate does.
pid_t startNow(const GatedLaunch& launch);

// Forks a child that waits for the gate, then runs body (a run in the child's own process)
// and ends with the status body returned.
pid_t startAtGate(const Gate& gate, const std::function<int()>& body);

}  // namespace tagspin::testing
