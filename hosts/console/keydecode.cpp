// Keys from a terminal: escape sequences of the cursor, editing and function keys turned into
// the PC's extended keys (0, then the scan code), and UTF-8 characters into code page 437.
#include "console/console.h"

namespace host {

namespace {

constexpr uint8_t kEscape = 27;

TerminalKey none(size_t length) {
  return {length, 0, {0, 0}};
}
TerminalKey single(size_t length, int code) {
  return {length, 1, {code, 0}};
}
TerminalKey extended(size_t length, int scan) {
  return {length, 2, {0, scan}};
}
TerminalKey named(size_t length, int scan) {
  return scan ? extended(length, scan) : none(length);
}

// Final letters of "ESC [ letter", "ESC [ 1 ; mod letter" and "ESC O letter".
int letterKey(uint8_t letter) {
  switch (letter) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
      return kScanF1;
    case 'Q':
      return kScanF1 + 1;
    case 'R':
      return kScanF1 + 2;
    case 'S':
      return kScanF1 + 3;
    case 'Z':
      return kScanShiftTab;
    default:
      return 0;
  }
}

// The number of "ESC [ number ~" (VT220 and xterm editing and function keys).
int tildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPageUp;
    case 6:
      return kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kScanF1 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kScanF1 + 5 + (number - 17);
    case 23:
      return kScanF11;
    case 24:
      return kScanF12;
    default:
      return 0;
  }
}

// "ESC [ ...": parameters, intermediates, then one final byte.
TerminalKey controlSequence(const uint8_t* bytes, size_t length, bool complete) {
  const TerminalKey pending = complete ? single(1, kEscape) : none(0);
  if (length < 3) return pending;
  if (bytes[2] == '[') {  // the Linux console's F1..F5: ESC [ [ A..E
    if (length < 4) return pending;
    uint8_t letter = bytes[3];
    return named(4, letter >= 'A' && letter <= 'E' ? kScanF1 + (letter - 'A') : 0);
  }
  // Only the first parameter names the key; the others are modifiers.
  int number = 0;
  bool given = false, first = true;
  size_t i = 2;
  for (; i < length && bytes[i] >= 0x30 && bytes[i] <= 0x3F; ++i) {
    if (bytes[i] == ';') {
      first = false;
    } else if (first && bytes[i] >= '0' && bytes[i] <= '9' && number < 1000) {
      number = number * 10 + (bytes[i] - '0');
      given = true;
    }
  }
  if (!given) number = 1;
  for (; i < length && bytes[i] >= 0x20 && bytes[i] <= 0x2F; ++i) {
  }
  if (i == length) return pending;
  uint8_t final = bytes[i];
  if (final < 0x40 || final > 0x7E) return single(1, kEscape);  // not a sequence after all
  if (final == '~') return named(i + 1, tildeKey(number));
  return named(i + 1, letterKey(final));
}

// A UTF-8 character as its code page 437 byte.
TerminalKey character(const uint8_t* bytes, size_t length, bool complete) {
  uint8_t lead = bytes[0];
  size_t size = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (size == 0 || lead >= 0xF8) return single(1, lead);  // not UTF-8: the byte as it is
  char32_t c = lead & (0x3F >> (size - 1));
  for (size_t i = 1; i < size; ++i) {
    if (i == length) return complete ? single(1, lead) : none(0);
    if ((bytes[i] & 0xC0) != 0x80) return single(1, lead);
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  int code = unicodeToCp437(c);
  return code < 0 ? none(size) : single(size, code);
}

}  // namespace

TerminalKey decodeTerminalKey(const uint8_t* bytes, size_t length, bool complete) {
  if (length == 0) return none(0);
  uint8_t first = bytes[0];
  if (first == 0x7F) return single(1, 8);  // Backspace
  if (first >= 0x80) return character(bytes, length, complete);
  if (first != kEscape) return single(1, first);
  if (length == 1) return complete ? single(1, kEscape) : none(0);
  if (bytes[1] == '[') return controlSequence(bytes, length, complete);
  if (bytes[1] == 'O') {
    if (length < 3) return complete ? single(1, kEscape) : none(0);
    if (bytes[2] == 'M') return single(3, 13);  // keypad Enter
    return named(3, letterKey(bytes[2]));
  }
  return single(1, kEscape);  // ESC, then a key of its own
}

}  // namespace host
