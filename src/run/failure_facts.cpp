/*
 * Boils a caught exception down to a RunError, and copies such an error's numbers, cause and place
 * into the facts to report.
 */
#include "run/failure_facts.h"

#include <cstdint>
#include <new>

namespace tagspin {

FailureFacts failureFacts(const RunState& s, const RunError& error, FailedIn where) {
  FailureFacts facts;
  facts.number = error.number();
  facts.hostError = error.hostError();
  facts.cause = error.cause();
  if (where == FailedIn::kCommandLine) {
    facts.commandText = s.commandText;
  } else {
    FailedFile file = error.file();
    facts.fileName = std::move(file.name);
    facts.hostPath = std::move(file.hostPath);
    facts.line = file.line;
    // The walk's counter stands one above the line it reads.
    if (where == FailedIn::kWalk && s.lineCounter >= 2) {
      facts.line = static_cast<std::uint64_t>(s.lineCounter) - 1;
    }
  }
  return facts;
}

RunError caughtFailure() {
  try {
    // With no exception in flight, a bare throw calls std::terminate.
    throw;
  } catch (const RunError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return RunError(kOutOfMemory);
  }
}

}  // namespace tagspin
