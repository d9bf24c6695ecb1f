#include "io/console.h"

#include <algorithm>

#include "base/run_error.h"

namespace tagspin {

namespace {

constexpr unsigned char kBell = 7;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kHome = 11;
constexpr unsigned char kFormFeed = 12;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kRight = 28;
constexpr unsigned char kLeft = 29;
constexpr unsigned char kUp = 30;
constexpr unsigned char kDown = 31;

bool isControl(unsigned char byte) {
  return byte == kBell || (byte >= kTab && byte <= kCarriageReturn) ||
         (byte >= kRight && byte <= kDown);
}

// A redirected standard output gets the bytes as written, except that CR and LF each become
// CR LF.
std::string redirectedBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      bytes += "\r\n";
    } else {
      bytes += c;
    }
  }
  return bytes;
}

}  // namespace

Console::Console(int rows, int columns, int startRow, int startColumn, ScreenOutput* out)
    : rows_(std::max(rows, 2)),
      columns_(std::max(columns, 1)),
      row_(std::clamp(startRow, 1, rows_)),
      column_(std::clamp(startColumn, 1, columns_)),
      cells_(rows_, std::string(columns_, ' ')),
      out_(out) {
  if (row_ == rows_) {
    row_ = rows_ - 1;
    startScrollPending_ = true;
  }
}

int16_t Console::cursorColumn() const {
  return static_cast<int16_t>(column_ > columns_ ? 1 : column_);
}

int16_t Console::cursorRow() const {
  if (column_ <= columns_) return static_cast<int16_t>(row_);
  return static_cast<int16_t>(row_ < rows_ - 1 ? row_ + 1 : rows_ - 1);
}

void Console::placeCursor(int row, int column) {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) {
    throw RunError(kIllegalFunctionCall);
  }
  settlePendingStartScroll();
  row_ = row;
  column_ = column;
  finishOperation();
}

void Console::clearScreen() {
  blankScreen();
  finishOperation();
}

void Console::writeText(std::string_view text) {
  if (out_) out_->text(redirectedBytes(text));
  show(text);
  finishOperation();
}

void Console::writeLine(std::string_view text) {
  if (out_) out_->text(redirectedBytes(text) + "\r\n");
  show(text);
  lineEnd();
  finishOperation();
}

void Console::beep() {
  if (out_) {
    out_->bell();
    out_->text("\a");
  }
  finishOperation();
}

std::string Console::rowText(int row) const {
  if (row < 1 || row > rows_) return {};
  return cells_[row - 1];
}

void Console::show(std::string_view text) {
  settlePendingStartScroll();
  // During a pending wrap the column counts as 1: the wrap itself moves a glyph to the next
  // row, and a line end written there makes one new row, not two.
  const auto room = static_cast<size_t>(columns_ + 1 - column_);
  if (text.size() > room && cursorColumn() != 1) lineEnd();
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte)) {
      control(byte);
    } else {
      put(byte);
    }
  }
}

void Console::blankScreen() {
  // A clear blanks whatever the start's scroll would have moved.
  startScrollPending_ = false;
  for (std::string& cells : cells_) cells.assign(columns_, ' ');
  row_ = 1;
  column_ = 1;
  if (out_) out_->clear();
}

void Console::settlePendingStartScroll() {
  if (!startScrollPending_) return;
  startScrollPending_ = false;
  scroll();
}

void Console::lineEnd() {
  column_ = 1;
  if (row_ < rows_ - 1) {
    ++row_;
  } else {
    row_ = rows_ - 1;
    scroll();
  }
}

void Console::scroll() {
  std::rotate(cells_.begin(), cells_.begin() + 1, cells_.begin() + (rows_ - 1));
  cells_[rows_ - 2].assign(columns_, ' ');
  if (out_) out_->scrollTextArea();
}

void Console::put(unsigned char byte) {
  if (column_ > columns_) lineEnd();
  cells_[row_ - 1][column_ - 1] = static_cast<char>(byte);
  if (out_) out_->glyph(row_, column_, byte);
  ++column_;
}

void Console::control(unsigned char byte) {
  switch (byte) {
    case kBell:
      if (out_) out_->bell();
      break;
    case kTab:
      do {
        put(' ');
      } while ((column_ - 1) % 8 != 0 && column_ <= columns_);
      break;
    case kLineFeed:
    case kCarriageReturn:
      lineEnd();
      break;
    case kHome:
      row_ = 1;
      column_ = 1;
      break;
    case kFormFeed:
      blankScreen();
      break;
    // The four moves stay inside the text area and never scroll; from a pending wrap, left
    // goes back to column C and right stays.
    case kRight:
      if (column_ < columns_) ++column_;
      break;
    case kLeft:
      if (column_ > 1) --column_;
      break;
    case kUp:
      row_ = std::max(1, std::min(row_ - 1, rows_ - 1));
      break;
    case kDown:
      if (row_ < rows_ - 1) ++row_;
      break;
  }
}

void Console::finishOperation() {
  if (!out_) return;
  out_->moveCursor(row_, std::min(column_, columns_));
  out_->flush();
}

}  // namespace tagspin
