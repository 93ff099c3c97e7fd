// The status line: row 2 of the screen, always written whole so that a shorter text clears what
// a longer one left there.
#include <cstring>

#include "shell/platform.h"
#include "shell/shell.h"

constexpr int kStatusWidth = 80;

void StatusLine(const char* text) {
  char line[kStatusWidth];
  size_t length = text ? strnlen(text, kStatusWidth) : 0;
  memset(line, ' ', sizeof line);
  if (length > 0) memcpy(line, text, length);
  platform().gotoXY(1, 2);
  platform().consoleWrite(line, sizeof line);
}
