/*
 * Sorts standard output by isatty first, so TERM and INSIDE_EMACS matter only for a terminal;
 * INSIDE_EMACS makes it dumb even when set empty.
 */
#include "host/terminal/output_kind.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tagspin::host {

OutputKind standardOutputKind() {
  if (isatty(STDOUT_FILENO) != 1) return OutputKind::kNotTerminal;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::string_view(term) == "dumb" ||
      std::getenv("INSIDE_EMACS") != nullptr) {
    return OutputKind::kDumbTerminal;
  }
  return OutputKind::kTerminal;
}

}  // namespace tagspin::host
