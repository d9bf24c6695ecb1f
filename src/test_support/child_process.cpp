/*
 * Forks children for tests and turns the way each one ends into a number or a text. runInChild and
 * textFromChild collect the child before they return, while HoldingChild leaves its child running
 * from the constructor until letGo. Results travel through pipes, and the closing of a pipe's last
 * write end is itself a signal, so a process has to close the write ends it does not use.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/system/descriptor.h"

namespace tagspin::testing {

std::string readToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// A child that exits with 3 gives 3; one killed by SIGKILL, signal 9, gives 137.
int exitStatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

int waitForExit(pid_t child) {
  int raw = 0;
  while (::waitpid(child, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exitStatusOf(raw);
}

pid_t goneProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) waitForExit(child);
  return child;
}

int runInChild(const std::function<int()>& body, const ChildLimits& limits) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (limits.fileSizeLimit != RLIM_INFINITY) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{limits.fileSizeLimit, limits.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::_exit(body());
  }
  return waitForExit(child);
}

std::string textFromChild(const std::function<std::string()>& body, const ChildLimits& limits) {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return "no pipe";
  host::Fd reader(result[0]);
  host::Fd writer(result[1]);
  const int status = runInChild(
      [&] {
        reader.reset();
        const std::string text = body();
        return host::writeAll(writer.get(), text) == 0 ? 0 : 1;
      },
      limits);
  // The parent's own write end has to go first: while it is open the pipe never reaches its end,
  // and readToEnd would block for good.
  writer.reset();
  std::string text = readToEnd(reader.get());
  if (status != 0) text += "(child ended with " + std::to_string(status) + ")";
  return text;
}

namespace {

// Whether the end of the pipe at fd has been closed by its writer, waiting for it up to
// waitMs milliseconds (-1: as long as it takes).
bool closedByWriter(int fd, int waitMs) {
  pollfd end{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&end, 1, waitMs)) < 0 && errno == EINTR) {
  }
  // Nothing is ever written to the release pipe, so a ready descriptor means a hang-up, which poll
  // reports unasked. 0 is the timeout; an error other than EINTR counts as closed too.
  return ready != 0;
}

}  // namespace

HoldingChild::HoldingChild(const std::function<bool()>& take,
                           const std::function<void(const std::function<bool()>&)>& hold) {
  int ready[2];
  int release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  host::Fd readyReader(ready[0]);
  host::Fd readyWriter(ready[1]);
  if (::pipe2(release, O_CLOEXEC) != 0) return;
  host::Fd releaseReader(release[0]);
  release_ = release[1];
  child_ = ::fork();
  if (child_ == 0) {
    // The child also drops its copy of the release pipe's write end; otherwise the parent's close
    // would never show here as a hang-up.
    readyReader.reset();
    ::close(release_);
    const char answer = take() ? 'y' : 'n';
    (void)host::writeAll(readyWriter.get(), std::string_view(&answer, 1));
    const int fd = releaseReader.get();
    if (hold) {
      hold([fd] { return closedByWriter(fd, 0); });
    } else {
      closedByWriter(fd, -1);
    }
    ::_exit(0);
  }
  readyWriter.reset();
  releaseReader.reset();
  char answer = 0;
  // As the parent's copy of the ready pipe's write end is closed by now, a child that dies before
  // answering makes read return 0 instead of blocking, and held_ becomes false.
  held_ = child_ > 0 && ::read(readyReader.get(), &answer, 1) == 1 && answer == 'y';
}

void HoldingChild::letGo() {
  if (release_ >= 0) ::close(release_);
  release_ = -1;
  if (child_ > 0) waitForExit(child_);
  child_ = -1;
}

}  // namespace tagspin::testing
