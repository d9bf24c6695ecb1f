// The walk through a trail text file twice over: exactly as its steps say, one line read at a
// time by the plain reader, and as the program does it, so the two can be compared.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tagspin::testing {

// What a walk leaves: the selected line, the line counter (and so the lines read), whether the
// file is then at its end (the wrap rule), and the error it raised (0 for none).
struct WalkOutcome {
  std::string selected;
  float counter = 0;
  bool atEnd = false;
  int error = 0;
  bool operator==(const WalkOutcome&) const = default;
};

// The walk of bytes from counter up to position, step by step over the plain reader.
WalkOutcome referenceWalk(const std::string& bytes, float counter, float position);

// The program's walk of the same bytes, handed over by the host in chunks of these sizes.
WalkOutcome fastWalk(const std::string& bytes, const std::vector<std::size_t>& chunks,
                     float counter, float position);

}  // namespace tagspin::testing
