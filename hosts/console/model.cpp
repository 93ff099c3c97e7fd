// The 80 x 25 text screen: cells of a character and an attribute byte, laid out as the PC's
// colour text memory (row-major, 160 bytes a row), and the DOS teletype output on top of it.
#include <algorithm>
#include <cstring>

#include "console/console.h"

namespace host {

namespace {
constexpr uint8_t kBell = 7, kBackspace = 8, kLineFeed = 10, kCarriageReturn = 13;
constexpr unsigned kRowBytes = kColumns * 2;
}  // namespace

ConsoleModel::ConsoleModel() {
  clear();
}

// Uses the attribute in force now, so cleared rows and rows scrolled in take the current colours.
void ConsoleModel::blankRow(int row) {
  uint8_t* cell = cells_ + row * kRowBytes;
  for (int column = 0; column < kColumns; ++column, cell += 2) {
    cell[0] = ' ';
    cell[1] = attribute_;
  }
}

void ConsoleModel::clear() {
  for (int row = 0; row < kRows; ++row) blankRow(row);
  column_ = row_ = 0;
  // ScreenRenderer::update returns early while the version is unchanged, so a change that skips
  // this step may stay undrawn.
  ++version_;
}

// Takes 1-based positions and stores them 0-based, clamped so that put stays inside cells_:
// gotoXY(0, 30) gives column_ 0, row_ 24.
void ConsoleModel::gotoXY(int column, int row) {
  column_ = std::clamp(column, 1, kColumns) - 1;
  row_ = std::clamp(row, 1, kRows) - 1;
  ++version_;
}

// Keeps the column; only a carriage return or a wrap resets it. On the bottom row the text scrolls
// and the cursor stays.
void ConsoleModel::lineFeed() {
  if (row_ + 1 < kRows) {
    ++row_;
    return;
  }
  // Source and destination overlap, hence memmove: rows 2 to 25, 24 * 160 = 3840 bytes, move up
  // one row.
  std::memmove(cells_, cells_ + kRowBytes, (kRows - 1) * kRowBytes);
  blankRow(kRows - 1);
}

void ConsoleModel::put(uint8_t character) {
  uint8_t* cell = cells_ + row_ * kRowBytes + column_ * 2;
  cell[0] = character;
  cell[1] = attribute_;
  // Wraps at once, so column_ never rests at 80; a character in the bottom right cell scrolls the
  // screen.
  if (++column_ == kColumns) {
    column_ = 0;
    lineFeed();
  }
}

void ConsoleModel::write(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = static_cast<uint8_t>(text[i]);
    switch (byte) {
      case kBell:
        break;
      case kBackspace:
        // Moves without erasing and stops at the left edge; the terminal's line editor sends "\b
        // \b" to blank a character.
        if (column_ > 0) --column_;
        break;
      case kLineFeed:
        lineFeed();
        break;
      case kCarriageReturn:
        column_ = 0;
        break;
      default:
        put(byte);
    }
  }
  if (length > 0) ++version_;
}

void ConsoleModel::poke(unsigned offset, uint8_t value) {
  if (offset >= kScreenBytes) return;
  cells_[offset] = value;
  ++version_;
}

uint8_t ConsoleModel::peek(unsigned offset) const {
  return offset < kScreenBytes ? cells_[offset] : 0;
}

// No version change: only cells written later take the new attribute.
void ConsoleModel::setAttribute(uint8_t attribute) {
  attribute_ = attribute;
}

int ConsoleModel::cursorColumn() const {
  return column_ + 1;
}
int ConsoleModel::cursorRow() const {
  return row_ + 1;
}
uint8_t ConsoleModel::attribute() const {
  return attribute_;
}
uint64_t ConsoleModel::version() const {
  return version_;
}

// Row is 1-based; outside 1 to 25 the result is empty. Attributes are skipped.
std::string ConsoleModel::rowText(int row) const {
  std::string text;
  if (row < 1 || row > kRows) return text;
  const uint8_t* cell = cells_ + (row - 1) * kRowBytes;
  for (int column = 0; column < kColumns; ++column, cell += 2) text += utf8(cp437ToUnicode(*cell));
  return text;
}

std::string ConsoleModel::screenText() const {
  std::string text;
  for (int row = 1; row <= kRows; ++row) {
    text += rowText(row);
    text += '\n';
  }
  return text;
}

}  // namespace host
