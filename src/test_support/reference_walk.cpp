#include "test_support/reference_walk.h"

#include <memory>

#include "base/run_error.h"
#include "io/line_reader.h"
#include "rotation/line_selection.h"
#include "test_support/reference_line_reader.h"

namespace tagspin::testing {

WalkOutcome referenceWalk(const std::string& bytes, float counter, float position) {
  ReferenceLineReader trail(bytes);
  WalkOutcome out;
  std::string current;
  try {
    for (;;) {
      counter += 1.0f;
      if (trail.atEnd()) break;
      trail.readLine(current);
      if (!current.empty()) out.selected = current;
      if (counter > position) break;
      if (trail.atEnd()) break;
    }
    out.atEnd = trail.atEnd();
  } catch (const RunError& e) {
    out.error = e.number();
    out.selected.clear();
  }
  out.counter = counter;
  return out;
}

WalkOutcome fastWalk(const std::string& bytes, const std::vector<std::size_t>& chunks,
                     float counter, float position) {
  LineReader trail(std::make_unique<ChunkedInput>(bytes, chunks));
  WalkOutcome out;
  try {
    walkTrail(trail, counter, position, out.selected);
    out.atEnd = trail.atEnd();
  } catch (const RunError& e) {
    out.error = e.number();
    out.selected.clear();
  }
  out.counter = counter;
  return out;
}

}  // namespace tagspin::testing
