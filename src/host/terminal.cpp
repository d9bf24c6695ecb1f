#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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

namespace tagspin::host {

namespace {

constexpr int kPositionReplyMs = 200;
constexpr int kKeyTailMs = 30;

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kFatalSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// What it takes to give the terminal back. A signal handler cannot reach the session object,
// so this one record, set while a session (or a key wait) holds the terminal, is the only
// state outside the run's record; everything in it is written before the terminal is changed
// and read only by the restore.
struct TerminalRestore {
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t cursorHidden = 0;
  volatile sig_atomic_t scrollRegionSet = 0;
  int fd = -1;
  termios modes{};
  bool handlersInstalled = false;
  struct sigaction previous[kFatalSignalCount] = {};
  bool exitHookRegistered = false;
};

TerminalRestore restoreRecord;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a screen that refuses output is not the run's failure
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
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

extern "C" void onFatalSignal(int signalNumber) {
  const int savedErrno = errno;
  giveTerminalBack(true);
  // SA_RESETHAND has put back the default action and SA_NODEFER lets it act right away.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  errno = savedErrno;
}

extern "C" void onExit() { giveTerminalBack(false); }

void installSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (r.handlersInstalled) return;
  for (int i = 0; i < kFatalSignalCount; ++i) {
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(kFatalSignals[i], nullptr, &r.previous[i]);
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (r.previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kFatalSignals[i], &action, nullptr);
  }
  r.handlersInstalled = true;
  if (!r.exitHookRegistered) r.exitHookRegistered = std::atexit(onExit) == 0;
}

void removeSignalHandlers() {
  TerminalRestore& r = restoreRecord;
  if (!r.handlersInstalled) return;
  for (int i = 0; i < kFatalSignalCount; ++i) sigaction(kFatalSignals[i], &r.previous[i], nullptr);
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
  installSignalHandlers();
  r.active = 1;
  return true;
}

void releaseTerminal() {
  giveTerminalBack(false);
  removeSignalHandlers();
}

void sleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Reads the answer to ESC [ 6 n: ESC [ row ; column R. Other bytes before it are dropped.
bool readCursorReport(int fd, int& row, int& column) {
  const long deadline = nowMs() + kPositionReplyMs;
  std::string reply;
  for (;;) {
    const long left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    reply.append(buffer, static_cast<size_t>(n));
    const size_t start = reply.rfind("\x1b[");
    if (start == std::string::npos) continue;
    int values[2] = {0, 0};
    int which = 0;
    for (size_t i = start + 2; i < reply.size(); ++i) {
      const char c = reply[i];
      if (c >= '0' && c <= '9' && values[which] < 10000) {
        values[which] = values[which] * 10 + (c - '0');
      } else if (c == ';' && which == 0) {
        which = 1;
      } else if (c == 'R' && which == 1) {
        row = values[0];
        column = values[1];
        return true;
      } else {
        break;
      }
    }
  }
}

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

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
        characterSet_(characterSet) {}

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
    if (fd_ < 0 || finished_) return;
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
    if (fd_ >= 0 && wantedRow_ > 0) goTo(wantedRow_, wantedColumn_);
    wantedRow_ = 0;
    if (!pending_.empty()) writeAll(fd_, pending_);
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
  bool drawsText() const { return stdoutIsScreen_ && !finished_; }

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
  bool finished_ = false;
  std::string pending_;
  std::string stdoutPending_;
};

TerminalSession::TerminalSession() = default;

std::unique_ptr<TerminalSession> TerminalSession::open() {
  std::unique_ptr<TerminalSession> session(new TerminalSession());
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && !holdTerminal(fd)) {
    ::close(fd);
  } else if (fd >= 0) {
    session->fd_ = fd;
  }
  if (session->fd_ < 0) {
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

  // The cursor report must be read as it comes, and not be echoed.
  termios asking = restoreRecord.modes;
  asking.c_lflag &= ~(ICANON | ECHO);
  asking.c_cc[VMIN] = 0;
  asking.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &asking);
  restoreRecord.cursorHidden = 1;
  writeAll(fd, "\x1b[?25l\x1b[6n");
  int row = 0, column = 0;
  const bool answered = readCursorReport(fd, row, column);
  if (answered && row >= 1 && column >= 1) {
    session->startRow_ = std::min(row, session->rows_);
    session->startColumn_ = std::min(column, session->columns_);
  }
  // During the run typed keys stay queued but unseen, so the screen stays as the console says.
  termios running = restoreRecord.modes;
  running.c_lflag &= ~ECHO;
  tcsetattr(fd, TCSANOW, &running);

  session->screen_ = std::make_unique<Screen>(
      fd, stdoutIsScreen, session->rows_, session->columns_, answered ? session->startRow_ : 0,
      answered ? session->startColumn_ : 0, stdoutIsScreen ? callerCharacterSet() : CharacterSet{});
  return session;
}

TerminalSession::~TerminalSession() { finish(); }

ScreenOutput* TerminalSession::screen() { return screen_.get(); }

void TerminalSession::finish() {
  if (screen_) screen_->finish();
  if (fd_ < 0) return;
  releaseTerminal();
  ::close(fd_);
  fd_ = -1;
}

bool standardStreamsAreTerminals() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

void waitForKey() {
  termios before;
  if (tcgetattr(STDIN_FILENO, &before) != 0) return;
  // Without a session holding the terminal, the wait holds it itself.
  const bool ownHold = !restoreRecord.active && holdTerminal(STDIN_FILENO);
  termios raw = before;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  tcflush(STDIN_FILENO, TCIFLUSH);
  char key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // A key that sends several bytes (an arrow, a function key) is still one key.
  sleepMs(kKeyTailMs);
  tcflush(STDIN_FILENO, TCIFLUSH);

  tcsetattr(STDIN_FILENO, TCSANOW, &before);
  if (ownHold) releaseTerminal();
}

}  // namespace tagspin::host
