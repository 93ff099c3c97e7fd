// Drawing the text screen on an ANSI terminal: changed rows only, CGA colours as the 16 ANSI
// colours, code page 437 as Unicode.
#include <cstring>

#include "console/console.h"

namespace host {

namespace {

// CGA colour order (black, blue, green, cyan, red, magenta, brown, grey) to ANSI order (black,
// red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void moveTo(std::string* out, int row, int column) {
  *out += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

}  // namespace

std::string ScreenRenderer::colours(uint8_t attribute) {
  int foreground = (attribute & 0x08 ? 90 : 30) + kAnsiColour[attribute & 0x07];
  int background = 40 + kAnsiColour[(attribute >> 4) & 0x07];
  std::string out = "\x1b[0;";
  if (attribute & 0x80) out += "5;";
  return out + std::to_string(foreground) + ';' + std::to_string(background) + 'm';
}

void ScreenRenderer::invalidate() {
  valid_ = false;
}

std::string ScreenRenderer::update(const ConsoleModel& model) {
  std::string out;
  bool full = !valid_;
  if (!full && model.version() == version_) return out;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    attribute_ = -1;
  }
  std::string rows;
  for (int row = 0; row < kRows; ++row) {
    unsigned start = static_cast<unsigned>(row) * kColumns * 2;
    bool changed = full;
    for (unsigned i = 0; i < kColumns * 2 && !changed; ++i)
      changed = model.peek(start + i) != shown_[start + i];
    if (!changed) continue;
    moveTo(&rows, row + 1, 1);
    for (unsigned i = start; i < start + kColumns * 2; i += 2) {
      uint8_t character = model.peek(i), attribute = model.peek(i + 1);
      if (attribute != attribute_) {
        rows += colours(attribute);
        attribute_ = attribute;
      }
      rows += utf8(cp437ToUnicode(character));
      shown_[i] = character;
      shown_[i + 1] = attribute;
    }
  }
  bool moved = model.cursorColumn() != column_ || model.cursorRow() != row_;
  if (!rows.empty() || moved || full) {
    if (!rows.empty()) out += "\x1b[?25l" + rows;
    moveTo(&out, model.cursorRow(), model.cursorColumn());
    if (!rows.empty()) out += "\x1b[?25h";
    column_ = model.cursorColumn();
    row_ = model.cursorRow();
  }
  valid_ = true;
  version_ = model.version();
  return out;
}

}  // namespace host
