#include "shell/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static Platform* installed = nullptr;

Platform& platform() { return *installed; }
void setPlatform(Platform* p) { installed = p; }

void printOut(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  platform().consoleWrite(text, length);
}

void writeOut(const char* text) { platform().consoleWrite(text, strlen(text)); }
