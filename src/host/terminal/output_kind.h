// What standard output shows on, which decides how a run may show its lines there.
#pragma once

namespace tagspin::host {

enum class OutputKind {
  kNotTerminal,   // a file, a pipe, a socket: the bytes as they are, and hands off the terminal
  kDumbTerminal,  // a terminal that takes no escape sequence: plain lines, shown safely
  kTerminal,      // a terminal to draw on
};

// The kind of standard output now. A terminal counts as dumb when TERM is unset, empty or
// "dumb", or when INSIDE_EMACS is set (Emacs's shell and terminal modes): like the locale, these
// describe the terminal, not the run.
OutputKind standardOutputKind();

}  // namespace tagspin::host
