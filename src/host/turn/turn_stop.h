// The stop record: the turn this process holds or waits for, kept where the stop handler
// (Ctrl-Z) finds it to give it back and to take it again, as the stop hook asks.
#pragma once

#include <atomic>

namespace tagspin::host {

// The turn this process holds or waits for, where the stop handler can find it: it has no
// other way to reach the run's objects. One turn at a time per process.
struct StopRecord {
  std::atomic<int> directory{-1};
  std::atomic<int> fd{-1};
  std::atomic<bool> givenBack{false};
  std::atomic<bool> lost{false};   // given back and not had again: no longer this run's
  std::atomic<bool> moved{false};  // the descriptor came to stand for another turn file
};
// The one record of the process.
extern StopRecord stopRecord;

// Forgets the turn this process waited for.
void clearStopRecord();

}  // namespace tagspin::host
