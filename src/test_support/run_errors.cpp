/*
 * Turns a thrown RunError into its number; exceptions of other types pass through to the caller.
 */
#include "test_support/run_errors.h"

#include "base/run_error.h"

namespace tagspin::testing {

int errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.number();
  }
  return 0;
}

}  // namespace tagspin::testing
