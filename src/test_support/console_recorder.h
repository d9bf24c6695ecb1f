// A screen for tests: keeps what the console told it instead of showing it.
#pragma once

#include <new>
#include <string>
#include <string_view>

#include "io/console.h"

namespace tagspin {

class ConsoleRecorder : public ScreenOutput {
 public:
  bool showsUtf8() const override { return utf8; }
  void glyph(int, int, unsigned char) override { ++glyphs; }
  void character(int, int, std::string_view, int) override { ++characters; }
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
  int characters = 0;
  int scrolls = 0;
  int clears = 0;
  int bells = 0;
  int flushes = 0;
  int cursorRow = 0;  // where the last operation left the cursor; 0 before any
  int cursorColumn = 0;
  std::string redirected;  // what a redirected standard output would have received
  // Whether the screen takes UTF-8, as a terminal without a chosen locale does.
  bool utf8 = true;
  // When set, blanking the screen runs out of memory, the one way a real screen can fail.
  bool failClearOutOfMemory = false;
};

}  // namespace tagspin
