// Screen dumps (one text file per screen) and the question which front end fits.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console/console.h"

namespace host {

bool ScreenDumper::dump(const ConsoleModel& model) {
  std::error_code failed;
  std::filesystem::create_directories(dir_, failed);
  if (failed) return false;
  char name[32];
  std::snprintf(name, sizeof name, "%04d.txt", next_);
  std::ofstream file(std::filesystem::path(dir_) / name, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::string text = model.screenText();
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) return false;
  ++next_;
  return true;
}

bool isTerminal() {
  return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
}

}  // namespace host
