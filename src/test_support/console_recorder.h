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
  bool textIsShown() const override { return shownText; }
  void textGlyph(unsigned char byte) override { redirected += "<" + std::to_string(byte) + ">"; }
  void textCharacter(std::string_view character) override {
    redirected += "{";
    redirected += character;
    redirected += "}";
  }
  void flush() override { ++flushes; }

  int glyphs = 0;
  int characters = 0;
  int scrolls = 0;
  int clears = 0;
  int bells = 0;
  int flushes = 0;
  int cursorRow = 0;  // where the last operation left the cursor; 0 before any
  int cursorColumn = 0;
  // What a redirected standard output would have received; when it is shown, each glyph as
  // <byte> and each UTF-8 character as {character}.
  std::string redirected;
  bool shownText = false;  // standard output is a terminal the screen does not draw on
  // Whether the screen takes UTF-8, as a terminal without a chosen locale does.
  bool utf8 = true;
  // When set, blanking the screen runs out of memory, the one way a real screen can fail.
  bool failClearOutOfMemory = false;
};

}  // namespace tagspin
