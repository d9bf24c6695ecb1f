// Trail text files of every kind of line, made at random for the tests that compare two ways
// of walking or running over the same bytes.
#pragma once

#include <random>
#include <string>

namespace tagspin::testing {

// Up to mostLines lines, mostly ordinary ones of all lengths ending in CR LF (now and then a
// lone CR), so that runs of them are passed in bulk; in between, as often as the file's own
// drawn oddness says: empty lines, lone CRs and LFs, NULs, CR CR LF, CR LF inside a line,
// lines of thousands of bytes, and now and then an end-of-file byte or a line near and above
// the longest one a run reads. A fifth of the files end in a line without its end.
std::string randomTrail(std::mt19937& random, int mostLines);

}  // namespace tagspin::testing
