// The key wait of the default error report, at the terminal the run may use.
#pragma once

namespace tagspin::host {

// True when standard input and standard output are both terminals, the run is in the
// terminal's foreground process group and no open session has left the terminal alone.
bool standardStreamsAreTerminals();

// The key wait of the default error report (its caller writes the prompt and pauses): stdin
// in raw mode without echo, typed-ahead keys thrown away, one key awaited (not shown; a late
// answer to the cursor question is not a key), further keys thrown away, the modes restored.
// Writes nothing; does nothing when stdin is not a terminal the run may use.
void waitForKey();

}  // namespace tagspin::host
