#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "host/character_set.h"
#include "host/cp437.h"
#include "host/deadline.h"
#include "host/descriptor.h"

namespace tagspin::host {

namespace {

// How long the cursor question may take before the run goes on with the fallback position.
constexpr int kPositionReplyMs = 200;
// How long after the question a late answer is still awaited at the end of the run, so that it
// never reaches the next program: a remote caller's round trip.
constexpr int kLateReplyMs = 1000;
// How long a run waits for its turn on a terminal that another run holds.
constexpr int kTerminalTurnMs = 5000;
constexpr int kTurnPollMs = 5;
constexpr int kKeyTailMs = 30;
// The most typed bytes taken out of the input on the way to an answer; they all go back.
constexpr size_t kMaxTakenBytes = 4096;

// What it takes to give the terminal back. A signal handler cannot reach the session object,
// so this one record, set while a session (or a key wait) holds the terminal, is the only
// state outside the run's record; everything in it is written before the terminal is changed
// and read only by the restore.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;        // the modes are changed and must go back
  volatile sig_atomic_t owned = 0;         // the run may change and draw on the terminal
  volatile sig_atomic_t leftAlone = 0;     // there is a terminal, but this run leaves it alone
  volatile sig_atomic_t cursorHidden = 0;  // the run hid the cursor
  volatile sig_atomic_t scrollRegionSet = 0;
  volatile sig_atomic_t resumes = 0;  // times the run took the terminal again after a stop
  int fd = -1;
  termios modes{};
  bool handlersInstalled = false;
  struct sigaction previous[NSIG] = {};
  bool replaced[NSIG] = {};
  bool exitHookRegistered = false;
};

TerminalRestore restoreRecord;

// True when the calling process may use the terminal on fd: its process group is the
// terminal's foreground group. Asks without touching the terminal.
bool inForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group > 0 && group == getpgrp();
}

// Sets the terminal's modes while the run still has the terminal; a run that lost it (continued
// in the background) leaves the modes to their owner.
void applyModes(int fd, const termios& modes) {
  if (restoreRecord.owned) tcsetattr(fd, TCSANOW, &modes);
}

// Async-signal-safe: writes and tcsetattr only. cancelSequence first ends any escape
// sequence a signal may have cut in half.
void giveTerminalBack(bool cancelSequence) {
  TerminalRestore& r = restoreRecord;
  if (!r.active) return;
  r.active = 0;
  char bytes[32];
  size_t n = 0;
  auto add = [&](const char* s) {
    while (*s) bytes[n++] = *s++;
  };
  if (cancelSequence) add("\x18");
  // Saving and restoring the cursor around the reset keeps it where it stands.
  if (r.scrollRegionSet)
    add("\x1b"
        "7\x1b[r\x1b"
        "8");
  if (r.cursorHidden) add("\x1b[?25h");
  if (n > 0) writeAll(r.fd, std::string_view(bytes, n));
  tcsetattr(r.fd, TCSANOW, &r.modes);
  r.cursorHidden = 0;
  r.scrollRegionSet = 0;
}

// Signals the processor raises for the instruction that runs; run again, it raises them anew.
bool isFault(int signalNumber) {
  return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE ||
         signalNumber == SIGILL || signalNumber == SIGTRAP;
}

// Gives the terminal back, then lets the signal end the process as it would have without the
// run's handler.
extern "C" void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  giveTerminalBack(true);
  // The action the run found (the default, or a sanitizer's report) now takes the signal.
  sigaction(signalNumber, &restoreRecord.previous[signalNumber], nullptr);
  // A fault comes back as the instruction is retried; anything sent is sent again. The
  // handler does not block its own signal, so it acts right away.
  if (!(isFault(signalNumber) && info != nullptr && info->si_code > 0)) std::raise(signalNumber);
  errno = savedErrno;
}

void installStopHandler();

// Takes the terminal again after a stop, with the modes the run had at the stop; the modes
// found now are the ones given back at the end. In the background the terminal stays its
// owner's for the rest of the run. Async-signal-safe.
void retakeTerminal(const termios& runModes, bool hideCursor) {
  TerminalRestore& r = restoreRecord;
  r.resumes = r.resumes + 1;
  if (!inForeground(r.fd) || tcgetattr(r.fd, &r.modes) != 0) {
    r.owned = 0;
    r.leftAlone = 1;
    return;
  }
  if (hideCursor) {
    r.cursorHidden = 1;
    writeAll(r.fd, "\x1b[?25l");
  }
  r.active = 1;
  tcsetattr(r.fd, TCSANOW, &runModes);
}

// Ctrl-Z: gives the terminal back, stops, and on continuing takes the terminal again.
extern "C" void onStopSignal(int) {
  const int savedErrno = errno;
  TerminalRestore& r = restoreRecord;
  termios runModes;
  const bool held = r.active && r.owned && tcgetattr(r.fd, &runModes) == 0;
  const bool hidden = r.cursorHidden;
  giveTerminalBack(true);
  std::signal(SIGTSTP, SIG_DFL);
  std::raise(SIGTSTP);  // the process stops here and goes on with SIGCONT
  installStopHandler();
  if (held) retakeTerminal(runModes, hidden);
  errno = savedErrno;
}

// Puts onStopSignal in place for SIGTSTP.
void installStopHandler() {
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  // Nothing cuts the giving back short, but the handler's own stop acts at once.
  sigfillset(&action.sa_mask);
  sigdelset(&action.sa_mask, SIGTSTP);
  action.sa_flags = SA_NODEFER | SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
}

// exit() without finish(): the terminal goes back all the same.
extern "C" void onExit() { giveTerminalBack(false); }

// True for the signals whose default action ends the process and that a process may catch.
bool endsTheProcess(int signalNumber) {
  switch (signalNumber) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
      return false;
    default:
      return true;
  }
}

// Every signal that ends or stops the process gives the terminal back first, from now until
// removeSignalHandlers; the actions found are kept for it.
void installSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (r.handlersInstalled) return;
  struct sigaction action = {};
  action.sa_sigaction = onEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  for (int s = 1; s < NSIG; ++s) {
    r.replaced[s] = false;
    const bool stop = s == SIGTSTP;
    // The C library keeps some signals to itself.
    if ((!stop && !endsTheProcess(s)) || sigaction(s, nullptr, &r.previous[s]) != 0) continue;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (r.previous[s].sa_handler == SIG_IGN) continue;
    if (stop) {
      installStopHandler();
    } else {
      // Another signal cannot cut the restore short, but the handler's own raise acts at once.
      sigfillset(&action.sa_mask);
      sigdelset(&action.sa_mask, s);
      if (sigaction(s, &action, nullptr) != 0) continue;
    }
    r.replaced[s] = true;
  }
  r.handlersInstalled = true;
  if (!r.exitHookRegistered) r.exitHookRegistered = std::atexit(onExit) == 0;
}

// Puts back the actions installSignalHandlers found.
void removeSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (!r.handlersInstalled) return;
  for (int s = 1; s < NSIG; ++s) {
    if (r.replaced[s]) sigaction(s, &r.previous[s], nullptr);
    r.replaced[s] = false;
  }
  r.handlersInstalled = false;
}

// Arms the restore for fd with the modes it has now; false when fd is not a terminal.
bool holdTerminal(int fd) {
  TerminalRestore& r = restoreRecord;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) return false;
  r.fd = fd;
  r.modes = modes;
  r.cursorHidden = 0;
  r.scrollRegionSet = 0;
  r.owned = 1;
  installSignalHandlers();
  r.active = 1;
  return true;
}

void releaseTerminal() {
  giveTerminalBack(false);
  removeSignalHandlers();
}

// The terminal device itself, opened for the lock that makes runs take turns: /dev/tty is one
// file for every terminal, so a lock on it would make runs on different terminals wait for
// each other. -1 when the device cannot be found.
int openTerminalDevice(int ttyFd) {
  unsigned int number = 0;
  if (ioctl(ttyFd, TIOCGDEV, &number) != 0) return -1;
  const dev_t device = number;
  auto openIfDevice = [device](const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat s;
    if (fd >= 0 && fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == device) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  };
  // The standard streams name it where the caller's shell reached it.
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat s;
    char name[256];
    if (fstat(stream, &s) != 0 || !S_ISCHR(s.st_mode) || s.st_rdev != device) continue;
    if (ttyname_r(stream, name, sizeof name) != 0) continue;
    const int fd = openIfDevice(name);
    if (fd >= 0) return fd;
  }
  // Every pseudo-terminal slave has major number 136 and its index as minor number.
  if (major(device) == 136) {
    const std::string path = "/dev/pts/" + std::to_string(minor(device));
    return openIfDevice(path.c_str());
  }
  return -1;
}

enum class Turn { kTaken, kUnserialized, kNotComing };

// Waits for the run's turn on the terminal: an exclusive lock on its device, held until the
// terminal is given back. Where the device cannot be locked the run goes on without turns.
Turn takeTurn(int ttyFd, int& lockFd) {
  lockFd = openTerminalDevice(ttyFd);
  if (lockFd < 0) return Turn::kUnserialized;
  const Deadline deadline = Deadline::after(kTerminalTurnMs);
  for (;;) {
    if (flock(lockFd, LOCK_EX | LOCK_NB) == 0) return Turn::kTaken;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) break;
    if (deadline.passed()) {
      ::close(lockFd);
      lockFd = -1;
      return Turn::kNotComing;
    }
    sleepMs(kTurnPollMs);
  }
  ::close(lockFd);
  lockFd = -1;
  return Turn::kUnserialized;
}

// True when typed bytes are waiting in fd's input (in the non-canonical mode the question uses,
// where a line not yet ended counts too).
bool inputWaiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) == 0) return count > 0;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Puts typed bytes back into the terminal's input, at its end, as if typed again; false where
// the kernel refuses (TIOCSTI; Linux 6.2 and later allow it only with dev.tty.legacy_tiocsti
// or CAP_SYS_ADMIN). The input must not be echoed while they go back.
bool handBack(int fd, std::string_view bytes) {
  for (char c : bytes) {
    if (ioctl(fd, TIOCSTI, &c) != 0) return false;
  }
  return true;
}

// Picks the answer to ESC [ 6 n (ESC [ row ; column R) out of whatever else the terminal's
// input holds, one byte at a time; the bytes that turn out not to belong to it are kept in
// their order, to be handed back.
class AnswerParser {
 public:
  // Takes the next byte of the input; true when it completed an answer.
  bool take(char c) {
    for (;;) {
      if (partial_.empty()) {
        if (c != '\x1b') {
          others_ += c;
          return false;
        }
        partial_ = c;
        values_[0] = values_[1] = 0;
        field_ = 0;
        digits_ = 0;
        return false;
      }
      if (partial_.size() == 1) {
        if (c == '[') {
          partial_ += c;
          return false;
        }
      } else if (c >= '0' && c <= '9' && digits_ < 5) {
        partial_ += c;
        values_[field_] = values_[field_] * 10 + (c - '0');
        ++digits_;
        return false;
      } else if (c == ';' && field_ == 0 && digits_ > 0) {
        partial_ += c;
        field_ = 1;
        digits_ = 0;
        return false;
      } else if (c == 'R' && field_ == 1 && digits_ > 0) {
        partial_.clear();
        return true;
      }
      // What looked like the start of an answer was typed (an arrow key, Escape); c starts over.
      others_ += partial_;
      partial_.clear();
    }
  }
  // A partly read answer that will not be completed counts as typed.
  void abandon() {
    others_ += partial_;
    partial_.clear();
  }
  int row() const { return values_[0]; }
  int column() const { return values_[1]; }
  std::string& others() { return others_; }
  size_t taken() const { return others_.size() + partial_.size(); }

 private:
  std::string others_;
  std::string partial_;
  int values_[2] = {0, 0};
  int field_ = 0;
  int digits_ = 0;
};

// Reads fd's input byte by byte until an answer is complete (true) or deadlineMs passes; a
// deadline already past reads only what is there. Never reads past the answer.
bool readAnswer(int fd, AnswerParser& parser, std::int64_t deadlineMs) {
  for (;;) {
    if (parser.taken() >= kMaxTakenBytes) return false;
    const std::int64_t left = std::max<std::int64_t>(0, deadlineMs - monotonicMs());
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (parser.take(c)) return true;
  }
}

// Appends everything waiting in fd's input to bytes, without waiting (bounded).
void takeWaiting(int fd, std::string& bytes) {
  char buffer[256];
  while (bytes.size() < kMaxTakenBytes && inputWaiting(fd)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The modes for asking where the cursor stands: the answer is read as it comes, unechoed.
termios askingModes(const termios& found) {
  termios asking = found;
  asking.c_lflag &= ~(ICANON | ECHO);
  asking.c_cc[VMIN] = 0;
  asking.c_cc[VTIME] = 0;
  return asking;
}

// The modes of the rest of the run: typed keys stay queued but unseen, so the screen stays as
// the console says.
termios runningModes(const termios& found) {
  termios running = found;
  running.c_lflag &= ~ECHO;
  return running;
}

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

// The cursor question and its answer: where the answer stands when the run asked, and what
// was typed around it.
struct TerminalSession::Question {
  std::int64_t askedAtMs = 0;
  bool pending = false;  // asked and not answered yet
  AnswerParser parser;
  // Settles the input after an answer (or after giving up on one): bytes taken on the way go
  // back with everything behind them, so the queue keeps the order they were typed in. They go
  // back in lineModes, so a line the user had begun can still be edited. With nothing taken,
  // nothing past the answer is read.
  void handBackTyped(int fd, const termios& lineModes) {
    parser.abandon();
    std::string& typed = parser.others();
    if (typed.empty()) return;
    takeWaiting(fd, typed);
    applyModes(fd, lineModes);
    // Where the kernel refuses, the keys typed in the question's round trip are lost.
    handBack(fd, typed);
    typed.clear();
  }
};

// Renders the console's calls. Output is held until the console ends an operation, so each
// operation reaches the terminal in one write and the real cursor then stands where the
// console's does; anything written to stdout afterwards appears in its right place.
class TerminalSession::Screen : public ScreenOutput {
 public:
  Screen(int fd, bool stdoutIsScreen, int rows, int columns, int row, int column,
         const CharacterSet& characterSet = {})
      : fd_(fd),
        stdoutIsScreen_(stdoutIsScreen),
        rows_(rows),
        columns_(columns),
        knownRow_(row),
        knownColumn_(column),
        characterSet_(characterSet),
        resumes_(restoreRecord.resumes) {}

  bool showsUtf8() const override { return characterSet_.utf8; }

  void glyph(int row, int column, unsigned char byte) override {
    if (!drawsText()) return;
    goTo(row, column);
    if (characterSet_.utf8) {
      appendPcGlyphUtf8(pending_, byte);
    } else if (characterSet_.printable[byte]) {
      pending_ += static_cast<char>(byte);
    } else {
      // A byte the caller's terminal would take as a control (an escape, a shift out of its
      // character set) must not reach it: a stand-in keeps the cell and the cursor in step.
      pending_ += byte == 0 ? ' ' : '?';
    }
    // After the last column the terminal's own pending wrap is not ours to rely on.
    if (column < columns_) {
      knownColumn_ = column + 1;
    } else {
      forgetCursor();
    }
  }

  void character(int row, int column, std::string_view utf8, int) override {
    if (!drawsText()) return;
    goTo(row, column);
    pending_ += utf8;
    // The next glyph is placed afresh: a terminal whose width table differs for a rare
    // character then misplaces that character alone, not the rest of the row.
    forgetCursor();
  }

  void scrollTextArea() override {
    if (!drawsText()) return;
    if (rows_ - 1 < 2) {
      goTo(1, 1);
      pending_ += "\x1b[2K";
      return;
    }
    if (!restoreRecord.scrollRegionSet) {
      restoreRecord.scrollRegionSet = 1;
      pending_ += "\x1b[1;" + std::to_string(rows_ - 1) + "r";
      forgetCursor();  // setting the region homes the cursor
    }
    goTo(rows_ - 1, 1);
    pending_ +=
        "\x1b"
        "D";  // index at the region's bottom scrolls the region only
  }

  void clear() override {
    if (!drawsOnTerminal()) return;
    pending_ += "\x1b[2J";
  }

  void moveCursor(int row, int column) override {
    wantedRow_ = row;
    wantedColumn_ = column;
  }

  void bell() override {
    if (drawsText()) pending_ += '\a';
  }

  void text(std::string_view bytes) override {
    if (!stdoutIsScreen_ && !finished_) stdoutPending_ += bytes;
  }

  void flush() override {
    if (finished_) return;
    // Only a console operation moves the cursor: output written past the console (the
    // default error report) leaves it where that output put it.
    if (drawsOnTerminal() && wantedRow_ > 0) goTo(wantedRow_, wantedColumn_);
    wantedRow_ = 0;
    if (!pending_.empty() && drawsOnTerminal()) writeAll(fd_, pending_);
    if (!stdoutPending_.empty()) writeAll(STDOUT_FILENO, stdoutPending_);
    pending_.clear();
    stdoutPending_.clear();
  }

  // Flushes and drops all later output.
  void finish() {
    flush();
    finished_ = true;
  }

 private:
  // While stopped the terminal was its owner's: the cursor may stand anywhere now.
  bool drawsOnTerminal() {
    if (fd_ < 0 || finished_ || !restoreRecord.owned) return false;
    if (resumes_ != restoreRecord.resumes) {
      resumes_ = restoreRecord.resumes;
      forgetCursor();
    }
    return true;
  }

  bool drawsText() { return stdoutIsScreen_ && drawsOnTerminal(); }

  void goTo(int row, int column) {
    if (row == knownRow_ && column == knownColumn_) return;
    pending_ += cursorTo(row, column);
    knownRow_ = row;
    knownColumn_ = column;
  }

  void forgetCursor() {
    knownRow_ = 0;
    knownColumn_ = 0;
  }

  int fd_;
  bool stdoutIsScreen_;
  int rows_;
  int columns_;
  int knownRow_;  // where the terminal's cursor stands; 0 when not known
  int knownColumn_;
  int wantedRow_ = 0;
  int wantedColumn_ = 0;
  CharacterSet characterSet_;
  sig_atomic_t resumes_;
  bool finished_ = false;
  std::string pending_;
  std::string stdoutPending_;
};

TerminalSession::TerminalSession() = default;

std::unique_ptr<TerminalSession> TerminalSession::open() {
  // A run never stops for using the terminal: a mode change or an output that the terminal
  // would stop a background job for goes through or fails instead, and the run itself makes
  // sure it changes nothing when it is not in the foreground.
  sigset_t jobControl;
  sigemptyset(&jobControl);
  sigaddset(&jobControl, SIGTTOU);
  sigaddset(&jobControl, SIGTTIN);
  sigprocmask(SIG_BLOCK, &jobControl, nullptr);

  std::unique_ptr<TerminalSession> session(new TerminalSession());
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The terminal is taken before anything else, and only by a run in its foreground group.
  if (fd >= 0) {
    Turn turn = inForeground(fd) ? takeTurn(fd, session->lockFd_) : Turn::kNotComing;
    if (turn != Turn::kNotComing && (!inForeground(fd) || !holdTerminal(fd))) {
      turn = Turn::kNotComing;
    }
    if (turn == Turn::kNotComing) {
      restoreRecord.leftAlone = 1;
      ::close(fd);
      fd = -1;
      if (session->lockFd_ >= 0) ::close(session->lockFd_);
      session->lockFd_ = -1;
    }
  }
  session->fd_ = fd;
  if (fd < 0) {
    session->screen_ = std::make_unique<Screen>(-1, false, session->rows_, session->columns_, 0, 0);
    return session;
  }

  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    session->rows_ = size.ws_row;
    session->columns_ = size.ws_col;
  }
  session->startRow_ = session->rows_;
  session->startColumn_ = 1;

  // /dev/tty names no device of its own, so standard output is the screen exactly when it is
  // a terminal that is this session's controlling terminal.
  const pid_t sessionId = getsid(0);
  const bool stdoutIsScreen =
      isatty(STDOUT_FILENO) && sessionId > 0 && tcgetsid(STDOUT_FILENO) == sessionId;

  // Whole lines typed ahead show in the modes found; a line only begun shows once the input is
  // read byte by byte, as for the answer.
  const termios running = runningModes(restoreRecord.modes);
  bool keysWaiting = inputWaiting(fd);
  if (!keysWaiting) {
    applyModes(fd, askingModes(restoreRecord.modes));
    keysWaiting = inputWaiting(fd);
  }
  restoreRecord.cursorHidden = 1;
  bool answered = false;
  if (keysWaiting) {
    // The answer would queue behind the user's keys: no question, the keys stay as typed.
    writeAll(fd, "\x1b[?25l");
  } else {
    session->question_ = std::make_unique<Question>();
    Question& q = *session->question_;
    writeAll(fd, "\x1b[?25l\x1b[6n");
    q.askedAtMs = monotonicMs();
    answered = readAnswer(fd, q.parser, q.askedAtMs + kPositionReplyMs);
    if (answered) {
      if (q.parser.row() >= 1 && q.parser.column() >= 1) {
        session->startRow_ = std::min(q.parser.row(), session->rows_);
        session->startColumn_ = std::min(q.parser.column(), session->columns_);
      } else {
        answered = false;
      }
      q.handBackTyped(fd, running);
    } else {
      q.pending = true;  // taken out at the end, when it has come by then
    }
  }
  applyModes(fd, running);

  session->screen_ = std::make_unique<Screen>(
      fd, stdoutIsScreen, session->rows_, session->columns_, answered ? session->startRow_ : 0,
      answered ? session->startColumn_ : 0, stdoutIsScreen ? callerCharacterSet() : CharacterSet{});
  return session;
}

TerminalSession::~TerminalSession() { finish(); }

ScreenOutput* TerminalSession::screen() { return screen_.get(); }

void TerminalSession::finish() {
  if (screen_) screen_->finish();
  if (fd_ >= 0) {
    if (question_ && question_->pending && restoreRecord.owned) {
      // A late answer left in the queue would be read by the next program as typed.
      applyModes(fd_, askingModes(restoreRecord.modes));
      readAnswer(fd_, question_->parser, question_->askedAtMs + kLateReplyMs);
      question_->handBackTyped(fd_, runningModes(restoreRecord.modes));
      question_->pending = false;
    }
    releaseTerminal();
    ::close(fd_);
    fd_ = -1;
  }
  // The modes are back: the next run on this terminal may save them.
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  restoreRecord.owned = 0;
  restoreRecord.leftAlone = 0;
}

bool standardStreamsAreTerminals() {
  if (restoreRecord.leftAlone || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  // A terminal that is not the controlling one knows no foreground group to keep out of.
  const pid_t group = tcgetpgrp(STDIN_FILENO);
  return group < 0 ? errno == ENOTTY : group == getpgrp();
}

void waitForKey() {
  if (!standardStreamsAreTerminals()) return;
  termios before;
  if (tcgetattr(STDIN_FILENO, &before) != 0) return;
  // Without a session holding the terminal, the wait holds it itself.
  const bool ownHold = !restoreRecord.active && holdTerminal(STDIN_FILENO);
  termios raw = before;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  applyModes(STDIN_FILENO, raw);

  tcflush(STDIN_FILENO, TCIFLUSH);
  for (;;) {
    char key;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &key, 1)) < 0 && errno == EINTR) {
    }
    if (n <= 0) break;  // the terminal is gone, or no longer the run's
    // A key that sends several bytes (an arrow, a function key) is still one key.
    sleepMs(kKeyTailMs);
    AnswerParser parser;
    bool answer = parser.take(key);
    std::string rest;
    takeWaiting(STDIN_FILENO, rest);
    for (char c : rest) answer = parser.take(c);
    // The terminal's late answer to the cursor question is no key press.
    parser.abandon();
    if (!(answer && parser.others().empty())) break;
  }
  tcflush(STDIN_FILENO, TCIFLUSH);

  applyModes(STDIN_FILENO, before);
  if (ownHold) releaseTerminal();
}

}  // namespace tagspin::host
