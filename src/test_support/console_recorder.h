// A screen for tests: keeps what the console told it instead of showing it.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "io/console.h"

namespace tagspin {

class ConsoleRecorder : public ScreenOutput {
 public:
  void glyph(int, int, unsigned char) override { ++glyphs; }
  void scrollTextArea() override { ++scrolls; }
  void clear() override {
    if (failClearOutOfMemory) throw std::bad_alloc();
    ++clears;
  }
  void moveCursor(int row, int column) override {
    cursorRow = row;
    cursorColumn = column;
  }
  void bell() override { ++bells; }
  void text(std::string_view bytes) override { redirected += bytes; }
  void flush() override { ++flushes; }

  int glyphs = 0;
  int scrolls = 0;
  int clears = 0;
  int bells = 0;
  int flushes = 0;
  int cursorRow = 0;  // where the last operation left the cursor; 0 before any
  int cursorColumn = 0;
  std::string redirected;  // what a redirected standard output would have received
  // When set, blanking the screen runs out of memory, the one way a real screen can fail.
  bool failClearOutOfMemory = false;
};

}  // namespace tagspin
