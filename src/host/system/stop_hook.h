// What a stopped run (Ctrl-Z) lets go of besides the terminal, so that other runs go on while it
// stands stopped, and takes again when it goes on: the directory's turn fills the hook in when
// the run begins to wait for it, and the terminal's stop handler calls it. The terminal knows
// no turn but its own.
#pragma once

#include <atomic>

namespace tagspin::host {

struct StopHook {
  // Lets go of what the run holds or waits for. Async-signal-safe; null for nothing.
  std::atomic<void (*)()> letGo{nullptr};
  // Takes it again on continuing: false when it could not be had back in time, and the run goes
  // on without it. Async-signal-safe; null for nothing.
  std::atomic<bool (*)()> takeAgain{nullptr};
};

// The one hook of the process.
extern StopHook stopHook;

}  // namespace tagspin::host
