#include "test_support/vterm_harness.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/system/deadline.h"
#include "host/system/descriptor.h"
#include "test_support/child_process.h"

namespace tagspin::testing {

namespace {

using host::Deadline;
using host::writeAll;

// Encodes one code point in one to four bytes, the lead byte telling how many: 0x20AC takes the
// third branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Makes the kernel refuse TIOCSTI to this process and all it starts, with EIO, as Linux does
// for an unprivileged process under dev.tty.legacy_tiocsti=0. False when seccomp is not there.
bool refuseTiocsti() {
#if defined(__x86_64__)
  constexpr unsigned int kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned int kArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
  constexpr unsigned int kArch = AUDIT_ARCH_I386;
#else
  return false;
#endif
  // The last two numbers of a jump are the instructions to skip when equal and when not. The
  // architecture is checked before the call number, since numbers differ between architectures;
  // calls of another one are let through.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The request's low 32 bits, as the kernel compares it.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. Both settings
  // last across exec, so they still hold in the binary started afterwards.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// In a started process: the default action for every signal (a test runner may ignore
// SIGINT) and none blocked, a session of its own whose controlling terminal is the terminal
// named, and that terminal as standard input, output and error. The terminal's descriptor.
int leadSessionAt(const char* name) {
  // Ignored signals and the blocked mask would survive exec, so both are reset here. The calls for
  // SIGKILL and SIGSTOP fail, which changes nothing.
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  // Only a session leader without a terminal can take one, so setsid has to come before this open.
  const int tty = ::open(name, O_RDWR);
  if (tty < 0) ::_exit(125);
  ::ioctl(tty, TIOCSCTTY, 0);
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) ::dup2(tty, stream);
  return tty;
}

// Sets each variable that has a value and removes each that has none.
void setVariables(const std::map<std::string, std::optional<std::string>>& variables) {
  for (const auto& [variable, value] : variables) {
    if (value) {
      ::setenv(variable.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(variable.c_str());
    }
  }
}

// Appends to into what fd has to read now, without waiting for more (fd does not block, or
// is a terminal set to return at once).
void appendWaiting(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input, nothing waiting and a real error all end the loop alike; only an interrupted
    // read is tried again.
    if (n <= 0) break;
    into.append(buffer, static_cast<size_t>(n));
  }
}

// The foreground job's group, in the shell stand-in only.
volatile sig_atomic_t jobGroup = 0;

// The stand-in's `bg`: the terminal back to the shell's group, the job continued without it.
extern "C" void continueJobInBackground(int) {
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  if (jobGroup > 0) ::kill(-static_cast<pid_t>(jobGroup), SIGCONT);
}

}  // namespace

// Plain functions for libvterm's C interface; user is the harness that registered them, and being
// a friend lets them reach its private state.
struct TerminalHarness::Callbacks {
  static void answer(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<TerminalHarness*>(user);
    // Only gathered here: sendAnswers passes them to the program later, or draw drops them.
    self->answers_.append(bytes, length);
  }
  static int bell(void* user) {
    ++static_cast<TerminalHarness*>(user)->bells_;
    return 1;
  }
  static int property(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
      static_cast<TerminalHarness*>(user)->cursorVisible_ = value->boolean != 0;
    }
    return 1;
  }
};

namespace {
VTermScreenCallbacks screenCallbacks() {
  VTermScreenCallbacks callbacks = {};
  return callbacks;
}
}  // namespace

TerminalHarness::TerminalHarness(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &Callbacks::answer, this);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer and does not copy the table. All harnesses can share
  // it, since the harness itself travels as the user pointer.
  static VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c = screenCallbacks();
    c.bell = &Callbacks::bell;
    c.settermprop = &Callbacks::property;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The screen must be reset before its first use; with the callbacks already set, property
  // changes made by the reset are seen too.
  vterm_screen_reset(screen_, 1);

  // O_NOCTTY keeps the test process from taking this terminal as its own. The other side can be
  // opened only after grantpt and unlockpt.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  ::ioctl(master_, TIOCSWINSZ, &size);
  // Kept open here so the terminal outlives the program and its modes can be read at any time.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

TerminalHarness::~TerminalHarness() {
  // Once the child is reaped its number may belong to another process, so nothing is killed then.
  // The kill of child_ alone covers a child that has not yet called setsid and so has no group of
  // its own.
  if (child_ > 0 && status_ < 0) {
    // The program's group, and the shell stand-in's with the programs started in it.
    if (program_ > 0 && program_ != child_) ::kill(-program_, SIGKILL);
    ::kill(-child_, SIGKILL);
    ::kill(child_, SIGKILL);
    waitForExit(child_);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  // Frees the screen as well, which belongs to the emulator.
  vterm_free(vt_);
}

void TerminalHarness::draw(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  // A query among the drawn bytes must not reach the program as typed input. Answers still held
  // back from earlier are dropped too.
  answers_.clear();
}

void TerminalHarness::placeCursor(int row, int column) {
  draw("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void TerminalHarness::holdAnswers(bool hold) {
  holdAnswers_ = hold;
  // Releasing sends at once whatever gathered while answers were held.
  if (!hold) sendAnswers();
}

void TerminalHarness::releaseAnswersThenType(std::string_view bytes) {
  holdAnswers_ = false;
  answers_ += bytes;
  sendAnswers();
}

void TerminalHarness::setEnvironment(const std::string& name, std::optional<std::string> value) {
  // Takes effect at the next start, as the child applies the map after the fork. A nullopt is
  // stored, not erased, so that the child knows to unset the variable.
  environment_[name] = std::move(value);
}

// The kernel sends SIGWINCH to the terminal's foreground group when the size changes.
void TerminalHarness::reportSize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalHarness::start(const std::string& directory, const std::vector<std::string>& arguments,
                            const std::string& stdoutPath) {
  Launch launch;
  launch.stdoutPath = stdoutPath;
  start(directory, arguments, launch);
}

void TerminalHarness::start(const std::string& directory, const std::vector<std::string>& arguments,
                            const Launch& launch) {
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  std::string program = TAGSPIN_BINARY;
  std::vector<std::string> copies(arguments);
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pidPipe[2];
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  status_ = -1;
  program_ = -1;

  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    ::close(pidPipe[0]);
    const int tty = leadSessionAt(name);
    if (!launch.stdoutPath.empty()) {
      const int out = ::open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) ::_exit(124);
      ::dup2(out, STDOUT_FILENO);
      ::close(out);
    }
    if (!launch.stderrPath.empty()) {
      const int err = ::open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0) ::_exit(124);
      ::dup2(err, STDERR_FILENO);
      ::close(err);
    }
    if (tty > STDERR_FILENO) ::close(tty);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    auto runProgram = [&] {
      setVariables(environment_);
      if (addressSpaceLimit_ != RLIM_INFINITY) {
        const rlimit limit{addressSpaceLimit_, addressSpaceLimit_};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(123);
      }
      if (launch.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{launch.fileSizeLimit, launch.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(123);
      }
      if (launch.refuseInputInjection && !refuseTiocsti()) ::_exit(120);
      if (launch.entry) ::_exit(launch.entry());
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    };
    if (launch.group == Launch::Group::kOwnSession) runProgram();

    // The shell stand-in: it places each program as a shell would, then waits for them all.
    const bool job = launch.group != Launch::Group::kScript;
    if (launch.group == Launch::Group::kForegroundJob) {
      struct sigaction action = {};
      action.sa_handler = continueJobInBackground;
      // Taking the terminal from the background must not stop the stand-in.
      sigemptyset(&action.sa_mask);
      sigaddset(&action.sa_mask, SIGTTOU);
      ::sigaction(SIGUSR1, &action, nullptr);
    }
    pid_t group = 0;
    std::vector<pid_t> programs;
    for (int i = 0; i < launch.runs; ++i) {
      int placed[2];
      if (::pipe(placed) != 0) ::_exit(122);
      const pid_t pid = ::fork();
      if (pid < 0) ::_exit(121);
      if (pid == 0) {
        ::signal(SIGUSR1, SIG_DFL);  // the stand-in's, not the program's
        ::close(placed[1]);
        if (job) ::setpgid(0, group);
        char ignored;
        while (::read(placed[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        runProgram();
      }
      if (job) ::setpgid(pid, group);
      if (group == 0) group = pid;
      if (i == 0 && launch.group == Launch::Group::kForegroundJob) {
        ::tcsetpgrp(STDIN_FILENO, group);
        jobGroup = group;
      }
      ::close(placed[0]);
      ::close(placed[1]);  // the program may start
      if (programs.empty())
        // One that does not go through shows as a missing process id in the parent.
        (void)writeAll(pidPipe[1],
                       std::string_view(reinterpret_cast<const char*>(&pid), sizeof pid));
      programs.push_back(pid);
    }
    // The stand-in keeps nothing of the test's open (a lock holder's release pipe): only the
    // programs it started may.
    ::close_range(STDERR_FILENO + 1, ~0U, 0);
    int result = 0;
    for (pid_t pid : programs) {
      const int code = waitForExit(pid);
      if (result == 0) result = code;
    }
    ::_exit(result);
  }
  ::close(pidPipe[1]);
  program_ = child_;
  if (launch.group != Launch::Group::kOwnSession) {
    pid_t first = -1;
    if (::read(pidPipe[0], &first, sizeof first) == sizeof first) program_ = first;
  }
  ::close(pidPipe[0]);
}

void TerminalHarness::startScript(const std::string& directory, const std::string& script) {
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  std::string binary = TAGSPIN_BINARY;
  // A binary at /b/tagspin gives /b:/usr/bin:/bin. It is set after the other variables, so it
  // replaces a PATH given to setEnvironment.
  const std::string path = binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin";
  status_ = -1;
  child_ = ::fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    const int tty = leadSessionAt(name);
    if (tty > STDERR_FILENO) ::close(tty);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    setVariables(environment_);
    ::setenv("PATH", path.c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  program_ = child_;
}

void TerminalHarness::sendAnswers() {
  if (holdAnswers_ || answers_.empty() || master_ < 0) return;
  (void)writeAll(master_, answers_);  // an answer lost shows in what the program draws
  answers_.clear();
}

void TerminalHarness::readAvailable() {
  const size_t before = output_.size();
  appendWaiting(master_, output_);
  // Only the new bytes are drawn, since output_ keeps everything: 20 bytes read after 100 are fed
  // from offset 100. Drawing may raise answers, hence the send afterwards.
  vterm_input_write(vt_, output_.data() + before, output_.size() - before);
  sendAnswers();
}

bool TerminalHarness::reap() {
  if (status_ >= 0) return true;
  if (child_ <= 0) return false;  // nothing started yet: the output is the terminal's echo
  int status = 0;
  // Without WUNTRACED a stopped child does not count as ended. After a success waitpid must not be
  // asked again, which the check of status_ ensures.
  if (::waitpid(child_, &status, WNOHANG) != child_) return false;
  status_ = exitStatusOf(status);
  return true;
}

bool TerminalHarness::pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const Deadline deadline = Deadline::after(timeoutMs);
  for (;;) {
    readAvailable();
    // Asked before the deadline is looked at, so even a timeout of 0 reads and checks once.
    if (done()) return true;
    if (reap()) {
      // Everything the program wrote before it ended is still in the terminal's buffer.
      readAvailable();
      return done();
    }
    // slave_ stays open here, so the program's end brings no hang-up to poll. With 1500 ms left it
    // sleeps at most 20, with 7 left at most 7.
    const std::int64_t left = deadline.remainingMs();
    if (left == 0) return false;
    pollfd p{master_, POLLIN, 0};
    // A short slice: the program's end is seen by waitpid, not by the terminal.
    ::poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
  }
}

int TerminalHarness::wait(int timeoutMs) {
  // The condition never holds, so this ends with the child or at the timeout; status_ tells which.
  pumpUntil([] { return false; }, timeoutMs);
  return status_;
}

bool TerminalHarness::waitForOutput(std::string_view bytes, int timeoutMs) {
  // Searches all output so far, so bytes written before the call, even by an earlier run, count at
  // once.
  return pumpUntil([&] { return output_.find(bytes) != std::string::npos; }, timeoutMs);
}

bool TerminalHarness::stillRunningAfter(int ms) {
  pumpUntil([] { return false; }, ms);
  return status_ < 0;
}

// Keys lost show in what the program does with them.
void TerminalHarness::type(std::string_view bytes) { (void)writeAll(master_, bytes); }

// Each attempt waits up to a second, so the default of 10 gives up after about ten seconds.
int TerminalHarness::typeUntilEnded(std::string_view key, int attempts) {
  int status = -1;
  for (int attempt = 0; attempt < attempts && status < 0; ++attempt) {
    type(key);
    status = wait(1000);
  }
  return status;
}

void TerminalHarness::signal(int signalNumber) {
  ::kill(program_ > 0 ? program_ : child_, signalNumber);
}

void TerminalHarness::continueInBackground() {
  if (child_ > 0 && program_ != child_) ::kill(child_, SIGUSR1);
}

bool TerminalHarness::waitUntilStopped(int timeoutMs) {
  const std::string statPath = "/proc/" + std::to_string(program_) + "/stat";
  return pumpUntil(
      [&] {
        std::ifstream in(statPath);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The state follows the command name in parentheses, which may hold blanks.
        const size_t close = stat.rfind(')');
        // For "42 (a b) T 1" the state stands two past the last parenthesis. A process already
        // gone gives empty text and so false.
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
      },
      timeoutMs);
}

void TerminalHarness::typeLine(std::string_view bytes) {
  // In line mode the terminal counts only the bytes of whole lines as readable.
  int before = 0;
  ::ioctl(slave_, FIONREAD, &before);
  type(bytes);
  const Deadline deadline = Deadline::after(10000);
  int now = before;
  // Bytes that complete no line leave the count unchanged and cost the full ten seconds. From an
  // empty input, "ls" and a line feed raise it from 0 to 3.
  while (now == before && !deadline.passed()) {
    // Input already waiting would end a poll for POLLIN at once; asking for POLLPRI makes this a
    // pause of about 5 ms.
    pollfd p{slave_, POLLPRI, 0};
    ::poll(&p, 1, 5);
    ::ioctl(slave_, FIONREAD, &now);
  }
}

std::string TerminalHarness::takeInput() {
  termios saved{};
  ::tcgetattr(slave_, &saved);
  termios reading = saved;
  // Outside line mode an unfinished line can be read too. With VMIN and VTIME at 0 an empty input
  // returns at once; otherwise appendWaiting would hang on this blocking descriptor.
  reading.c_lflag &= ~(ICANON | ECHO);
  reading.c_cc[VMIN] = 0;
  reading.c_cc[VTIME] = 0;
  ::tcsetattr(slave_, TCSANOW, &reading);
  std::string input;
  appendWaiting(slave_, input);
  ::tcsetattr(slave_, TCSANOW, &saved);
  return input;
}

std::string TerminalHarness::deviceName() const {
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
  return name;
}

bool TerminalHarness::inputInjectionAllowed() {
  // Tried in a child because it needs a new session. A failed setup gives 2 and so counts as not
  // allowed.
  return runInChild([] {
           ::setsid();
           const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
           char name[128];
           if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
               ::ptsname_r(master, name, sizeof name) != 0) {
             return 2;
           }
           const int tty = ::open(name, O_RDWR);  // the session's controlling terminal
           char c = 'x';
           return tty >= 0 && ::ioctl(tty, TIOCSTI, &c) == 0 ? 0 : 1;
         }) == 0;
}

bool TerminalHarness::inputInjectionRefusable() {
  // A filter cannot be taken off again, so a child tries it and the test process stays as it was.
  return runInChild([] { return refuseTiocsti() ? 0 : 1; }) == 0;
}

termios TerminalHarness::modes() const {
  termios t{};
  ::tcgetattr(slave_ >= 0 ? slave_ : master_, &t);
  return t;
}

void TerminalHarness::setModes(const termios& modes) { ::tcsetattr(slave_, TCSANOW, &modes); }

std::string TerminalHarness::row(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column}, &cell);
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // A cell may hold a base character and combining marks after it; all go into the text.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      appendUtf8(text, cell.chars[i]);
    }
    // A wide character fills the next cell too: at column 4 with width 2, reading goes on at
    // column 6.
    if (cell.width > 1) column += cell.width - 1;
  }
  return text;
}

std::string TerminalHarness::trimmedRow(int r) const {
  std::string text = row(r);
  // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TerminalHarness::screenText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) {
    text += trimmedRow(r);
    // Blank rows stay as empty lines, so 25 rows always give 24 line feeds.
    if (r < rows_) text += '\n';
  }
  return text;
}

int TerminalHarness::cursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  // libvterm counts from 0, the harness from 1.
  return pos.row + 1;
}

int TerminalHarness::cursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

}  // namespace tagspin::testing
