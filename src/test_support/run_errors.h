// Catching the program's failures in tests.
#pragma once

#include <functional>

namespace tagspin::testing {

// The error number the call raises, or 0 when it raises none.
int errorOf(const std::function<void()>& call);

}  // namespace tagspin::testing
