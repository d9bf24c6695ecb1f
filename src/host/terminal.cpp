#include "host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "host/character_set.h"
#include "host/cursor_question.h"
#include "host/deadline.h"
#include "host/descriptor.h"
#include "host/output_kind.h"
#include "host/terminal_restore.h"
#include "host/terminal_screen.h"
#include "host/terminal_turn.h"

namespace tagspin::host {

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
  // Only a standard output that is a terminal taking escape sequences is drawn on: a redirected
  // or a dumb one leaves the terminal alone, no question asked and nothing written to it.
  const OutputKind output = standardOutputKind();
  int fd = output == OutputKind::kTerminal ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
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
    session->screen_ = std::make_unique<TerminalScreen>(
        -1, false, session->rows_, session->columns_, 0, 0,
        output == OutputKind::kNotTerminal ? CharacterSet{} : callerCharacterSet());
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
    session->question_ = std::make_unique<CursorQuestion>();
    CursorQuestion& q = *session->question_;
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

  session->screen_ = std::make_unique<TerminalScreen>(
      fd, stdoutIsScreen, session->rows_, session->columns_, answered ? session->startRow_ : 0,
      answered ? session->startColumn_ : 0, callerCharacterSet());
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

}  // namespace tagspin::host
