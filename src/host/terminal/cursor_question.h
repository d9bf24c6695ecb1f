// Asking the terminal where its cursor stands (ESC [ 6 n) and finding the answer among the
// keys the user typed, which are never taken from the next program.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/terminal/terminal_clock.h"

namespace tagspin::host {

// How long the cursor question may take before the run goes on with the fallback position.
constexpr int kPositionReplyMs = 200;
// How long after the question a late answer is still awaited at the end of the run, so that it
// never reaches the next program: a remote caller's round trip.
constexpr int kLateReplyMs = 1000;
// The most typed bytes taken out of the input on the way to an answer; they all go back.
constexpr size_t kMaxTakenBytes = 4096;

// True when typed bytes are waiting in fd's input (in the non-canonical mode the question uses,
// where a line not yet ended counts too).
bool inputWaiting(int fd);

// True when the kernel lets the run put bytes back into fd's input (TIOCSTI). Asked without
// putting anything there: given no byte to read (a null address), the call fails for the
// missing byte (EFAULT) only once the kernel has let it through, and with EIO or EPERM where it
// refuses (Linux 6.2 and later under dev.tty.legacy_tiocsti=0, unless CAP_SYS_ADMIN).
bool pushBackAllowed(int fd);

// Puts typed bytes back into the terminal's input, at its end, as if typed again; false where
// the kernel refuses (TIOCSTI; Linux 6.2 and later allow it only with dev.tty.legacy_tiocsti
// or CAP_SYS_ADMIN). The input must not be echoed while they go back.
bool handBack(int fd, std::string_view bytes);

// Picks the answer to ESC [ 6 n (ESC [ row ; column R) out of whatever else the terminal's
// input holds, one byte at a time; the bytes that turn out not to belong to it are kept in
// their order, to be handed back.
class AnswerParser {
 public:
  // Takes the next byte of the input; true when it completed an answer.
  bool take(char c);
  // A partly read answer that will not be completed counts as typed.
  void abandon();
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

// Reads fd's input byte by byte until an answer is complete (true) or clock reads untilMs; from
// then on it reads only what is there. Never reads past the answer.
bool readAnswer(int fd, AnswerParser& parser, std::int64_t untilMs, TerminalClock& clock);

// Appends everything waiting in fd's input to bytes, without waiting (bounded).
void takeWaiting(int fd, std::string& bytes);

// The modes for asking where the cursor stands: the answer is read as it comes, unechoed.
termios askingModes(const termios& found);

// The modes of the rest of the run: typed keys stay queued but unseen, so the screen stays as
// the console says.
termios runningModes(const termios& found);

// The cursor question and its answer: where the answer stands when the run asked, and what
// was typed around it.
struct CursorQuestion {
  std::int64_t askedAtMs = 0;
  bool pending = false;  // asked and not answered yet
  AnswerParser parser;
  // Settles the input after an answer (or after giving up on one): bytes taken on the way go
  // back with everything behind them, so the queue keeps the order they were typed in. They go
  // back in lineModes, so a line the user had begun can still be edited. With nothing taken,
  // nothing past the answer is read.
  void handBackTyped(int fd, const termios& lineModes);
};

}  // namespace tagspin::host
