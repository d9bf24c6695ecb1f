// Names for the cases of a parameterized test, made from the words a table gives each case, so
// the list of tests and a failure name the same case in the same words.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace tagspin::testing {

// The words of a description joined by underscores, every character that is not a letter, a
// digit or an apostrophe taken as a gap between words: "a read-only file" becomes
// "a_read_only_file", "the caller's name" "the_callers_name".
inline std::string caseName(std::string_view description) {
  std::string name;
  bool gap = false;
  for (char c : description) {
    if (c == '\'') continue;
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    name += c;
    gap = false;
  }
  return name;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P for a table whose cases say what they are in
// a member `what`.
struct ByWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.what);
  }
};

}  // namespace tagspin::testing
