/*
 * Children block reading a pipe that carries no data, so its end of file is the signal that frees
 * them together. A launch child then sets up its streams, session, directory and size limit before
 * exec, and a failed step ends it with a status of its own, such as 126 for the directory.
 */
#include "test_support/gated_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace tagspin::testing {

// Close-on-exec matters for startNow, whose child never closes an inherited write end: its program
// would otherwise keep the gate shut.
Gate::Gate() {
  if (::pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe failed";
}

void Gate::open() {
  // The -1 makes a second call, such as the destructor's, harmless.
  for (int& fd : fds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// The child drops its own copy of the write end first, or its read would never meet end of file.
void Gate::waitInChild() const {
  ::close(fds_[1]);
  char ignored;
  while (::read(fds_[0], &ignored, 1) > 0) {
  }
}

namespace {

// In the child: becomes the program as the launch says; never returns.
[[noreturn]] void runProgram(const GatedLaunch& launch) {
  const int null = ::open("/dev/null", O_RDONLY);
  const int out = launch.outputDescriptor >= 0
                      ? launch.outputDescriptor
                      : ::open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (null < 0 || out < 0) ::_exit(120);
  ::dup2(null, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::setsid();
  // Comes after the output is opened, so a relative output path is resolved against the test's
  // directory.
  if (::chdir(launch.directory.c_str()) != 0) ::_exit(126);
  ::signal(SIGXFSZ, SIG_IGN);
  if (launch.fileSizeLimit != RLIM_INFINITY) {
    rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
  }
  std::vector<std::string> command = launch.launcher;
  command.push_back(TAGSPIN_BINARY);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

pid_t startAtGate(const Gate& gate, const GatedLaunch& launch) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  gate.waitInChild();
  runProgram(launch);
}

pid_t startNow(const GatedLaunch& launch) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  runProgram(launch);
}

pid_t startAtGate(const Gate& gate, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  gate.waitInChild();
  ::_exit(body());
}

}  // namespace tagspin::testing
