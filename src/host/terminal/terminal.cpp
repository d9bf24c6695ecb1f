#include "host/terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "host/system/descriptor.h"
#include "host/terminal/cursor_question.h"
#include "host/terminal/output_kind.h"
#include "host/terminal/terminal_restore.h"
#include "host/terminal/terminal_screen.h"
#include "host/terminal/terminal_turn.h"
#include "host/text/character_set.h"

namespace tagspin::host {

// Passes the console's calls on to the screen, noting whether the console has put the cursor
// anywhere, as it does at the end of each of its operations. A run whose console did nothing
// (the default error report) leaves the cursor where that report's text put it.
class TerminalSession::Placements : public ScreenOutput {
 public:
  explicit Placements(TerminalScreen& screen) : screen_(screen) {}
  bool showsUtf8() const override { return screen_.showsUtf8(); }
  void glyph(int row, int column, unsigned char byte) override { screen_.glyph(row, column, byte); }
  void character(int row, int column, std::string_view utf8, int width) override {
    screen_.character(row, column, utf8, width);
  }
  void scrollTextArea() override { screen_.scrollTextArea(); }
  void clear() override { screen_.clear(); }
  void moveCursor(int row, int column) override {
    placed_ = true;
    screen_.moveCursor(row, column);
  }
  void bell() override { screen_.bell(); }
  void text(std::string_view bytes) override { screen_.text(bytes); }
  bool textIsShown() const override { return screen_.textIsShown(); }
  void textGlyph(unsigned char byte) override { screen_.textGlyph(byte); }
  void textCharacter(std::string_view utf8) override { screen_.textCharacter(utf8); }
  void flush() override { screen_.flush(); }
  bool placed() const { return placed_; }

 private:
  TerminalScreen& screen_;
  bool placed_ = false;
};

TerminalSession::TerminalSession() = default;

std::unique_ptr<TerminalSession> TerminalSession::open(TerminalClock& clock) {
  // A run never stops for using the terminal: a mode change or an output that the terminal
  // would stop a background job for goes through or fails instead, and the run itself makes
  // sure it changes nothing when it is not in the foreground.
  sigset_t jobControl;
  sigemptyset(&jobControl);
  sigaddset(&jobControl, SIGTTOU);
  sigaddset(&jobControl, SIGTTIN);
  sigprocmask(SIG_BLOCK, &jobControl, nullptr);

  std::unique_ptr<TerminalSession> session(new TerminalSession());
  session->clock_ = &clock;
  // Only a standard output that is a terminal taking escape sequences is drawn on: a redirected
  // or a dumb one leaves the terminal alone, no question asked and nothing written to it.
  const OutputKind output = standardOutputKind();
  // Opened without waiting (a serial line without its carrier would hold the open until one
  // came), then made to wait again: the screen's writes wait for a slow line.
  Fd tty(output == OutputKind::kTerminal
             ? ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
             : -1);
  if (tty.isOpen() && ::fcntl(tty.get(), F_SETFL, 0) != 0) tty.reset();
  // The terminal is taken before anything else, and only by a run in its foreground group.
  if (tty.isOpen()) {
    const int fd = tty.get();
    Turn turn = inForeground(fd) ? takeTurn(fd, session->lock_) : Turn::kNotComing;
    if (turn != Turn::kNotComing && (!inForeground(fd) || !holdTerminal(fd))) {
      turn = Turn::kNotComing;
    }
    if (turn == Turn::kNotComing) {
      restoreRecord.leftAlone = 1;
      tty.reset();
      session->lock_.reset();
    }
    restoreRecord.turnFd = session->lock_.isOpen() ? session->lock_.get() : -1;
  }
  if (!tty.isOpen()) {
    session->screen_ = std::make_unique<TerminalScreen>(
        -1, output != OutputKind::kNotTerminal, false, session->rows_, session->columns_, 0, 0,
        output == OutputKind::kNotTerminal ? CharacterSet{} : callerCharacterSet());
    session->placements_ = std::make_unique<Placements>(*session->screen_);
    return session;
  }
  const int fd = tty.get();
  session->tty_ = std::move(tty);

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
  // (tcgetsid fails for anything but a terminal.)
  const bool stdoutIsScreen = sessionId > 0 && tcgetsid(STDOUT_FILENO) == sessionId;

  // Whole lines typed ahead show in the modes found; a line only begun shows once the input is
  // read byte by byte, as for the answer.
  const termios running = runningModes(restoreRecord.foundModes);
  // Asking takes whatever is typed before the answer out of the input, and only a kernel that
  // lets the run push those keys back (TIOCSTI) gets them back; elsewhere the run takes none.
  bool ask = pushBackAllowed(fd) && !inputWaiting(fd);
  if (ask) {
    applyModes(fd, askingModes(restoreRecord.foundModes));
    ask = !inputWaiting(fd);
  }
  restoreRecord.cursorHidden = 1;
  // The terminal keeps the cursor too, for the end of a run that does not learn where it is.
  session->resumesAtOpen_ = restoreRecord.resumes;
  if (!ask) {
    // The answer would queue behind the user's keys, or could not be told from them without
    // taking them: no question, the keys stay as typed. A terminal that refuses the bytes only
    // keeps its cursor as it is (the question below then goes unanswered).
    (void)writeAll(fd,
                   "\x1b[?25l\x1b"
                   "7");
  } else {
    session->question_ = std::make_unique<CursorQuestion>();
    CursorQuestion& q = *session->question_;
    (void)writeAll(fd,
                   "\x1b[?25l\x1b"
                   "7\x1b[6n");
    q.askedAtMs = clock.nowMs();
    if (readAnswer(fd, q.parser, q.askedAtMs + kPositionReplyMs, clock)) {
      if (q.parser.row() >= 1 && q.parser.column() >= 1) {
        session->startRow_ = std::min(q.parser.row(), session->rows_);
        session->startColumn_ = std::min(q.parser.column(), session->columns_);
        session->startKnown_ = true;
      }
      q.handBackTyped(fd, running);
    } else {
      q.pending = true;  // taken out at the end, when it has come by then
    }
  }
  applyModes(fd, running);

  session->screen_ = std::make_unique<TerminalScreen>(
      fd, output != OutputKind::kNotTerminal, stdoutIsScreen, session->rows_, session->columns_,
      session->startKnown_ ? session->startRow_ : 0,
      session->startKnown_ ? session->startColumn_ : 0, callerCharacterSet());
  session->placements_ = std::make_unique<Placements>(*session->screen_);
  return session;
}

TerminalSession::~TerminalSession() { finish(); }

ScreenOutput* TerminalSession::screen() { return placements_.get(); }

void TerminalSession::finish() {
  if (screen_) screen_->finish();
  if (tty_.isOpen()) {
    const int fd = tty_.get();
    // Not knowing where the run started, the console put the cursor back on the bottom row;
    // the terminal knows better, unless a stop gave the terminal to others in between.
    if (!startKnown_ && placements_->placed() && restoreRecord.owned &&
        restoreRecord.resumes == resumesAtOpen_) {
      (void)writeAll(fd,  // nothing is left to do about a terminal that refuses it
                     "\x1b"
                     "8");
    }
    if (question_ && question_->pending && restoreRecord.owned) {
      // A late answer left in the queue would be read by the next program as typed.
      applyModes(fd, askingModes(restoreRecord.foundModes));
      readAnswer(fd, question_->parser, question_->askedAtMs + kLateReplyMs, *clock_);
      question_->handBackTyped(fd, runningModes(restoreRecord.foundModes));
      question_->pending = false;
    }
    releaseTerminal();
    tty_.reset();
  }
  // The modes are back: the next run on this terminal may save them.
  restoreRecord.turnFd = -1;
  lock_.reset();
  restoreRecord.owned = 0;
  restoreRecord.leftAlone = 0;
}

}  // namespace tagspin::host
