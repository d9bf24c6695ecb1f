/*
 * Keeps a test and the session process it starts in step without timing guesses. awaitInput looks
 * for input before it touches the script, so input already there uses up no step. Only a kPass
 * step moves now_; a kTell step sends the byte that the test's receive blocks on.
 */
#include "test_support/session_at_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace tagspin::testing {

Rendezvous::Rendezvous() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  reader_.reset(ends[0]);
  writer_.reset(ends[1]);
}

// A byte that does not go through leaves the other side waiting, which its bounded wait reports.
void Rendezvous::send() const { (void)host::writeAll(writer_.get(), "x"); }

void Rendezvous::receive() const {
  char c;
  while (::read(reader_.get(), &c, 1) < 0 && errno == EINTR) {
  }
}

bool Rendezvous::ready() const {
  pollfd p{reader_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

ScriptedClock::ScriptedClock(std::vector<Step> script, const Rendezvous& told)
    : script_(script.begin(), script.end()), told_(told) {}

bool ScriptedClock::awaitInput(int fd, std::int64_t ms) {
  asked_.push_back(ms);
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) return true;
  if (ms == 0) return false;
  Step step{Step::kAwait, 0};
  if (!script_.empty()) {
    step = script_.front();
    script_.pop_front();
  }
  if (step.kind == Step::kPass) {
    now_ += step.ms;
    return false;
  }
  if (step.kind == Step::kTell) told_.send();
  // A signal starts the full minute again. Timeout or a failed poll gives false and leaves now_
  // unchanged.
  for (;;) {
    const int ready = ::poll(&p, 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace tagspin::testing
