#include "test_support/reference_walk.h"

#include <memory>
#include <string>

#include "base/run_error.h"
#include "io/line_reader.h"
#include "rotation/line_selection.h"
#include "test_support/reference_line_reader.h"

namespace tagspin::testing {

namespace {

// What walk does on trail: the line it selected, whether the trail is at its end, and the
// counter where it stopped; the error that ended it instead, and no line.
template <typename Trail, typename Walk>
WalkOutcome outcomeOf(Trail& trail, const float& counter, Walk walk) {
  WalkOutcome out;
  try {
    walk(out.selected);
    out.atEnd = trail.atEnd();
  } catch (const RunError& e) {
    out.error = e.number();
    out.selected.clear();
  }
  out.counter = counter;
  return out;
}

}  // namespace

WalkOutcome referenceWalk(const std::string& bytes, float counter, float position) {
  ReferenceLineReader trail(bytes);
  return outcomeOf(trail, counter, [&](std::string& selected) {
    std::string current;
    for (;;) {
      counter += 1.0f;
      if (trail.atEnd()) break;
      trail.readLine(current);
      if (!current.empty()) selected = current;
      if (counter > position) break;
      if (trail.atEnd()) break;
    }
  });
}

WalkOutcome fastWalk(const std::string& bytes, const std::vector<std::size_t>& chunks,
                     float counter, float position) {
  LineReader trail(std::make_unique<ChunkedInput>(bytes, chunks));
  RunState s;
  s.lineCounter = counter;
  s.linePosition = position;
  return outcomeOf(trail, s.lineCounter, [&](std::string& selected) {
    walkFromLineOne(trail, s);
    selected.swap(s.selectedLine);
  });
}

}  // namespace tagspin::testing
