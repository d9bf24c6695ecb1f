// Checks that a run left the emulated terminal as it found it: its modes, its cursor and its
// scroll region.
#pragma once

#include <termios.h>

#include <string>

#include "test_support/vterm_harness.h"

namespace tagspin::testing {

// The modes as `stty -g` writes them: input, output, control and local flags, then every
// control character, in hexadecimal; two texts are equal exactly when the modes are.
std::string sttyG(const termios& modes);

// Checks that after holds the modes before held, every flag and control character.
void expectSameModes(const termios& before, const termios& after);

// Checks the terminal (of 25 rows) as the run found it: the modes before, the cursor shown, and
// the scroll region the whole screen again (a line feed on row 25 scrolls it up). Draws on the
// bottom rows to find out.
void expectTerminalAsFound(TerminalHarness& terminal, const termios& before);

}  // namespace tagspin::testing
