/*
 * Compares terminal modes as text, so a mismatch shows up as readable hexadecimal fields, and
 * probes the cursor and scroll region of the emulated terminal.
 */
#include "test_support/terminal_modes.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tagspin::testing {

std::string sttyG(const termios& modes) {
  char field[16];
  std::string text;
  for (tcflag_t flags : {modes.c_iflag, modes.c_oflag, modes.c_cflag, modes.c_lflag}) {
    std::snprintf(field, sizeof field, "%x:", static_cast<unsigned>(flags));
    text += field;
  }
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(field, sizeof field, i + 1 < NCCS ? "%x:" : "%x", modes.c_cc[i]);
    text += field;
  }
  return text;
}

void expectSameModes(const termios& before, const termios& after) {
  EXPECT_EQ(sttyG(after), sttyG(before));
}

void expectTerminalAsFound(TerminalHarness& terminal, const termios& before) {
  expectSameModes(before, terminal.modes());
  EXPECT_TRUE(terminal.cursorVisible());
  // Were the scroll region still short of row 25, the line feed there would not scroll and the
  // text would not arrive on row 24.
  terminal.draw("\x1b[25;1H\x1b[2Kscrolled\n");
  EXPECT_EQ(terminal.trimmedRow(24), "scrolled");
}

}  // namespace tagspin::testing
