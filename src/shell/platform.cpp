#include "shell/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

static Platform* installed = nullptr;

Platform& platform() {
  return *installed;
}
void setPlatform(Platform* p) {
  installed = p;
}

// Formats into a fixed buffer; a longer text (a long file name, a long command) is formatted
// again into one of its own size rather than cut.
void printOut(const char* format, ...) {
  char text[512];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof text) {
    va_end(again);
    platform().consoleWrite(text, static_cast<size_t>(n));
    return;
  }
  std::vector<char> whole(static_cast<size_t>(n) + 1);
  vsnprintf(whole.data(), whole.size(), format, again);
  va_end(again);
  platform().consoleWrite(whole.data(), static_cast<size_t>(n));
}

void writeOut(const char* text) {
  platform().consoleWrite(text, strlen(text));
}
