#include "console/console.h"

namespace host {

// The program's output goes through the C runtime in text mode, which sends every line feed to
// the screen as CR LF.
void writeTextMode(ConsoleModel& model, const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    model.write(text + start, i - start);
    model.write("\r\n", 2);
    start = i + 1;
  }
  model.write(text + start, length - start);
}

}  // namespace host
