#include "host/terminal/key_wait.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/system/deadline.h"
#include "host/terminal/cursor_question.h"
#include "host/terminal/terminal_restore.h"

namespace tagspin::host {

namespace {

// How long the bytes of one key (an arrow, a function key) may take to come in after its first.
constexpr int kKeyTailMs = 30;

}  // namespace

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
