#include "io/console.h"

#include <algorithm>

#include "base/run_error.h"
#include "host/text/terminal_text.h"
#include "io/utf8_text.h"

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

// What a UTF-8 text is made of on the screen: controls, PC glyphs of single bytes, and
// characters of one or two cells that carry the marks combined with them.
struct ShownUnit {
  enum Kind { kControl, kGlyph, kCharacter } kind = kGlyph;
  unsigned char byte = 0;  // a control's or a glyph's byte
  std::string utf8;        // a character with its marks
  int width = 1;           // the cells it takes
};

bool startsMark(std::string_view rest) {
  if (rest.empty() || static_cast<unsigned char>(rest.front()) < 0x80) return false;
  const Utf8Character c = firstUtf8Character(rest);
  return c.printable && c.width == 0;
}

// The unit at text[at] of a valid UTF-8 text; at moves past it.
ShownUnit nextShownUnit(std::string_view text, size_t& at) {
  ShownUnit unit;
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    ++at;
    unit.byte = byte;
    if (isControl(byte)) {
      unit.kind = ShownUnit::kControl;
      return unit;
    }
    if (!startsMark(text.substr(at))) return unit;
    // A byte below 128 keeps its PC glyph, marks combined with it or not.
    unit.kind = ShownUnit::kCharacter;
    host::appendShown(unit.utf8, text.substr(at - 1, 1), host::TextBytes::kPcGlyphs, {});
  } else {
    const Utf8Character c = firstUtf8Character(text.substr(at));
    unit.kind = ShownUnit::kCharacter;
    if (!c.printable) {
      // The stand-in a terminal gets for a character that would act on it.
      host::appendShown(unit.utf8, text.substr(at), host::TextBytes::kCharacters, {});
    } else if (c.width == 0) {
      // A mark with nothing before it to sit on is shown on a blank of its own.
      unit.utf8.assign(1, ' ').append(text.substr(at, c.length));
    } else {
      unit.utf8 = text.substr(at, c.length);
      unit.width = c.width;
    }
    at += c.length;
  }
  while (startsMark(text.substr(at))) {
    const size_t length = firstUtf8Character(text.substr(at)).length;
    unit.utf8 += text.substr(at, length);
    at += length;
  }
  return unit;
}

// The unit at text[at] of a text the screen shows in UTF-8 (utf8) or byte by byte as PC
// glyphs and controls; at moves past it.
ShownUnit shownUnitAt(std::string_view text, size_t& at, bool utf8) {
  if (utf8) return nextShownUnit(text, at);
  ShownUnit unit;
  unit.byte = static_cast<unsigned char>(text[at++]);
  if (isControl(unit.byte)) unit.kind = ShownUnit::kControl;
  return unit;
}

// The cells text takes when nothing wraps, each control counted as one.
size_t shownWidth(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  size_t width = 0;
  for (size_t at = 0; at < text.size();)
    width += static_cast<size_t>(nextShownUnit(text, at).width);
  return width;
}

}  // namespace

Console::Console(int rows, int columns, int startRow, int startColumn, ScreenOutput* out)
    : rows_(std::max(rows, 2)),
      columns_(std::max(columns, 1)),
      row_(std::clamp(startRow, 1, rows_)),
      column_(std::clamp(startColumn, 1, columns_)),
      screenShowsUtf8_(out != nullptr && out->showsUtf8()),
      out_(out) {
  if (row_ == rows_) {
    row_ = rows_ - 1;
    startScrollPending_ = true;
  }
}

int Console::cursorColumn() const { return column_ > columns_ ? 1 : column_; }

int Console::cursorRow() const {
  if (column_ <= columns_) return row_;
  return row_ < rows_ - 1 ? row_ + 1 : rows_ - 1;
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
  tellStandardOutput(text);
  show(text);
  finishOperation();
}

void Console::writeLine(std::string_view text) {
  tellStandardOutput(text);
  if (out_) out_->text("\r\n");
  show(text);
  lineEnd();
  finishOperation();
}

void Console::tellStandardOutput(std::string_view text) {
  if (!out_) return;
  if (!out_->textIsShown()) {
    out_->text(redirectedBytes(text));
    return;
  }
  // A terminal that is not drawn on gets the text as a redirected run writes it, but each
  // glyph and character as the screen would show it: no byte of a file acts on it.
  const bool utf8 = screenShowsUtf8_ && isMultiByteUtf8(text);
  for (size_t at = 0; at < text.size();) {
    const ShownUnit unit = shownUnitAt(text, at, utf8);
    if (unit.kind == ShownUnit::kCharacter) {
      out_->textCharacter(unit.utf8);
    } else if (unit.kind == ShownUnit::kControl &&
               (unit.byte == kLineFeed || unit.byte == kCarriageReturn)) {
      out_->text("\r\n");
    } else if (unit.kind == ShownUnit::kControl && (unit.byte == kBell || unit.byte == kTab)) {
      out_->text(std::string(1, static_cast<char>(unit.byte)));
    } else {
      // The controls that move on the screen have nowhere to move in a stream of lines.
      out_->textGlyph(unit.byte);
    }
  }
}

void Console::beep() {
  if (out_) {
    out_->bell();
    out_->text("\a");
  }
  finishOperation();
}

int Console::rowsTaken(std::string_view text) const {
  const bool utf8 = screenShowsUtf8_ && isMultiByteUtf8(text);
  int rows = 1;
  int column = 1;  // columns_ + 1 while a wrap is pending
  auto take = [&](int width) {
    if (column + width - 1 > columns_) {
      ++rows;
      column = 1;
    }
    column += width;
  };
  for (size_t at = 0; at < text.size();) {
    const ShownUnit unit = shownUnitAt(text, at, utf8);
    if (unit.kind != ShownUnit::kControl) {
      take(std::min(unit.width, columns_));
    } else if (unit.byte == kLineFeed || unit.byte == kCarriageReturn) {
      ++rows;
      column = 1;
    } else if (unit.byte == kTab) {
      do {
        take(1);
      } while ((column - 1) % 8 != 0 && column <= columns_);
    }
  }
  return rows;
}

std::string Console::rowText(int row) const {
  if (row < 1 || row > rows_) return {};
  std::string text;
  const Row* cells = findRow(row);
  const size_t written = cells ? cells->size() : 0;
  for (size_t i = 0; i < written; ++i) {
    const Cell& cell = (*cells)[i];
    if (cell.secondHalf) continue;
    text += cell.text.empty() ? std::string_view(" ") : std::string_view(cell.text);
  }
  text.append(static_cast<size_t>(columns_) - written, ' ');
  return text;
}

void Console::show(std::string_view text) {
  settlePendingStartScroll();
  const bool utf8 = screenShowsUtf8_ && isMultiByteUtf8(text);
  // During a pending wrap the column counts as 1: the wrap itself moves a glyph to the next
  // row, and a line end written there makes one new row, not two.
  const auto room = static_cast<size_t>(columns_ + 1 - column_);
  if (shownWidth(text, utf8) > room && cursorColumn() != 1) lineEnd();
  if (utf8) {
    showUtf8(text);
    return;
  }
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isControl(byte)) {
      control(byte);
    } else {
      put(byte);
    }
  }
}

void Console::showUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const ShownUnit unit = nextShownUnit(text, at);
    switch (unit.kind) {
      case ShownUnit::kControl:
        control(unit.byte);
        break;
      case ShownUnit::kGlyph:
        put(unit.byte);
        break;
      case ShownUnit::kCharacter:
        putCharacter(unit.utf8, unit.width);
        break;
    }
  }
}

void Console::blankScreen() {
  // A clear blanks whatever the start's scroll would have moved.
  startScrollPending_ = false;
  textArea_.clear();
  bottomRow_.clear();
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
  // Row 1 leaves the screen; every other row of the text area moves up by being renumbered.
  textArea_.erase(scrolledRows_ + 1);
  ++scrolledRows_;
  if (out_) out_->scrollTextArea();
}

void Console::put(unsigned char byte) {
  if (column_ > columns_) lineEnd();
  setCell(std::string(1, static_cast<char>(byte)), 1);
  if (out_) out_->glyph(row_, column_, byte);
  ++column_;
}

void Console::putCharacter(const std::string& utf8, int width) {
  // A screen narrower than a wide character still shows it, in the one column there is.
  width = std::min(width, columns_);
  // A wide character that does not fit the rest of the row goes to the next, as the terminal
  // wraps it; the last cell stays as it was.
  if (column_ + width - 1 > columns_) lineEnd();
  setCell(utf8, width);
  if (out_) out_->character(row_, column_, utf8, width);
  column_ += width;
}

void Console::setCell(std::string text, int width) {
  Row& cells = rowAt(row_);
  const auto first = static_cast<size_t>(column_ - 1);
  const size_t last = first + static_cast<size_t>(width) - 1;
  if (cells.size() <= last) cells.resize(last + 1);
  // A wide character cut in half by the new one is blanked whole, as the terminal does.
  if (cells[first].secondHalf && first > 0) cells[first - 1] = Cell{};
  if (last + 1 < cells.size() && cells[last + 1].secondHalf) cells[last + 1] = Cell{};
  cells[first] = Cell{std::move(text), false};
  if (last != first) cells[last] = Cell{{}, true};
}

Console::Row& Console::rowAt(int row) {
  if (row == rows_) return bottomRow_;
  return textArea_[scrolledRows_ + row];
}

const Console::Row* Console::findRow(int row) const {
  if (row == rows_) return &bottomRow_;
  const auto found = textArea_.find(scrolledRows_ + row);
  return found == textArea_.end() ? nullptr : &found->second;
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
