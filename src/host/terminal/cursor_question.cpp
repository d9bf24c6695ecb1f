/*
 * Tells the terminal's cursor report apart from typed keys arriving in the same input queue.
 * readAnswer feeds single bytes to AnswerParser, which holds a possible report in partial_ and
 * moves it to others_ once a byte does not fit. handBackTyped then drains whatever is queued
 * behind those bytes and pushes everything back in order.
 */
#include "host/terminal/cursor_question.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/terminal/terminal_restore.h"

namespace tagspin::host {

bool inputWaiting(int fd) {
  int count = 0;
  if (ioctl(fd, FIONREAD, &count) == 0) return count > 0;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool pushBackAllowed(int fd) { return ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT; }

bool handBack(int fd, std::string_view bytes) {
  for (char c : bytes) {
    if (ioctl(fd, TIOCSTI, &c) != 0) return false;
  }
  return true;
}

bool AnswerParser::take(char c) {
  // A second round happens only when c breaks off a partial answer: partial_ is then empty, so c
  // is kept as typed or, being ESC, begins a new one. ESC [ 12 ; 40 R leaves 12 and 40 in values_.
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
      // Five digits at most keep the number within 99999, so it cannot overflow; a sixth turns the
      // whole sequence into typed input.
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

void AnswerParser::abandon() {
  others_ += partial_;
  partial_.clear();
}

bool readAnswer(int fd, AnswerParser& parser, std::int64_t untilMs, TerminalClock& clock) {
  for (;;) {
    if (parser.taken() >= kMaxTakenBytes) return false;
    if (!clock.awaitInput(fd, std::max<std::int64_t>(0, untilMs - clock.nowMs()))) return false;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (parser.take(c)) return true;
  }
}

void takeWaiting(int fd, std::string& bytes) {
  char buffer[256];
  // The limit is tested before each read, so the last one may end up to 255 bytes past it.
  while (bytes.size() < kMaxTakenBytes && inputWaiting(fd)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

termios askingModes(const termios& found) {
  termios asking = found;
  asking.c_lflag &= ~(ICANON | ECHO);
  // With both at 0, a read from an empty queue returns 0 at once instead of blocking.
  asking.c_cc[VMIN] = 0;
  asking.c_cc[VTIME] = 0;
  return asking;
}

termios runningModes(const termios& found) {
  termios running = found;
  running.c_lflag &= ~ECHO;
  return running;
}

void CursorQuestion::handBackTyped(int fd, const termios& lineModes) {
  parser.abandon();
  std::string& typed = parser.others();
  if (typed.empty()) return;
  takeWaiting(fd, typed);
  applyModes(fd, lineModes);
  // Where the kernel refuses, the keys typed in the question's round trip are lost.
  handBack(fd, typed);
  typed.clear();
}

}  // namespace tagspin::host
