#include "host/terminal/terminal_screen.h"

#include <unistd.h>

#include "host/system/descriptor.h"
#include "host/terminal/terminal_restore.h"
#include "host/text/terminal_text.h"

namespace tagspin::host {

namespace {

std::string cursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void appendGlyph(std::string& out, unsigned char byte, const CharacterSet& characterSet) {
  const char glyph = static_cast<char>(byte);
  appendShown(out, std::string_view(&glyph, 1), TextBytes::kPcGlyphs, characterSet);
}

}  // namespace

TerminalScreen::TerminalScreen(int fd, bool stdoutIsTerminal, bool stdoutIsScreen, int rows,
                               int columns, int row, int column, const CharacterSet& characterSet)
    : fd_(fd),
      stdoutIsScreen_(stdoutIsScreen),
      stdoutShown_(!stdoutIsScreen && stdoutIsTerminal),
      rows_(rows),
      columns_(columns),
      knownRow_(row),
      knownColumn_(column),
      characterSet_(characterSet),
      resumes_(restoreRecord.resumes) {}

void TerminalScreen::glyph(int row, int column, unsigned char byte) {
  if (!drawsText()) return;
  goTo(row, column);
  appendGlyph(pending_, byte, characterSet_);
  // After the last column the terminal's own pending wrap is not ours to rely on.
  if (column < columns_) {
    knownColumn_ = column + 1;
  } else {
    forgetCursor();
  }
}

void TerminalScreen::character(int row, int column, std::string_view utf8, int) {
  if (!drawsText()) return;
  goTo(row, column);
  pending_ += utf8;
  // The next glyph is placed afresh: a terminal whose width table differs for a rare
  // character then misplaces that character alone, not the rest of the row.
  forgetCursor();
}

void TerminalScreen::scrollTextArea() {
  if (!drawsText()) return;
  if (rows_ - 1 < 2) {
    goTo(1, 1);
    pending_ += "\x1b[2K";
    return;
  }
  if (!restoreRecord.scrollRegionSet) {
    restoreRecord.scrollRegionSet = 1;
    pending_ += "\x1b[1;" + std::to_string(rows_ - 1) + "r";
    forgetCursor();  // setting the region homes the cursor
  }
  goTo(rows_ - 1, 1);
  pending_ +=
      "\x1b"
      "D";  // index at the region's bottom scrolls the region only
}

void TerminalScreen::clear() {
  if (!drawsOnTerminal()) return;
  pending_ += "\x1b[2J";
}

void TerminalScreen::moveCursor(int row, int column) {
  wantedRow_ = row;
  wantedColumn_ = column;
}

void TerminalScreen::bell() {
  if (drawsText()) pending_ += '\a';
}

void TerminalScreen::text(std::string_view bytes) {
  if ((!stdoutIsScreen_ || lostScreen()) && !finished_) stdoutPending_ += bytes;
}

void TerminalScreen::textGlyph(unsigned char byte) {
  if (textIsShown() && !finished_) appendGlyph(stdoutPending_, byte, characterSet_);
}

void TerminalScreen::textCharacter(std::string_view utf8) {
  if (textIsShown() && !finished_) stdoutPending_ += utf8;
}

bool TerminalScreen::lostScreen() const {
  return stdoutIsScreen_ && fd_ >= 0 && !restoreRecord.owned;
}

void TerminalScreen::flush() {
  if (finished_) return;
  // Only a console operation moves the cursor: output written past the console (the
  // default error report) leaves it where that output put it.
  if (drawsOnTerminal() && wantedRow_ > 0) goTo(wantedRow_, wantedColumn_);
  wantedRow_ = 0;
  // A screen that refuses the bytes has no one left to tell: the run's files are what count.
  if (!pending_.empty() && drawsOnTerminal()) (void)writeAll(fd_, pending_);
  if (!stdoutPending_.empty()) (void)writeAll(STDOUT_FILENO, stdoutPending_);
  pending_.clear();
  stdoutPending_.clear();
}

void TerminalScreen::finish() {
  flush();
  finished_ = true;
}

bool TerminalScreen::drawsOnTerminal() {
  if (fd_ < 0 || finished_ || !restoreRecord.owned) return false;
  if (resumes_ != restoreRecord.resumes) {
    resumes_ = restoreRecord.resumes;
    forgetCursor();
  }
  return true;
}

void TerminalScreen::goTo(int row, int column) {
  if (row == knownRow_ && column == knownColumn_) return;
  pending_ += cursorTo(row, column);
  knownRow_ = row;
  knownColumn_ = column;
}

void TerminalScreen::forgetCursor() {
  knownRow_ = 0;
  knownColumn_ = 0;
}

}  // namespace tagspin::host
