#include "port_table.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace linuxhost {

namespace {

// N of a directory name "parportN" (digits only), or -1.
int portNumber(const std::string& name) {
  static const std::string prefix = "parport";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  std::string digits = name.substr(prefix.size());
  if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return -1;
  return std::stoi(digits);
}

}  // namespace

long parseBaseAddress(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int radix = 10;
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
    radix = 16;
    i += 2;
  }
  long value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    int d = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
            : radix == 16 && std::isxdigit(static_cast<unsigned char>(text[i]))
                ? std::tolower(static_cast<unsigned char>(text[i])) - 'a' + 10
                : -1;
    if (d < 0) break;
    value = value * radix + d;
    if (value > 0xFFFF) return -1;
  }
  bool ended = i == text.size() || std::isspace(static_cast<unsigned char>(text[i]));
  if (digits == 0 || !ended || value == 0) return -1;
  return value;
}

std::vector<ListedPort> listParallelPorts(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<ListedPort> ports;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    int number = portNumber(it->path().filename().string());
    if (number < 0) continue;
    std::ifstream file(it->path() / "base-addr");
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    long base = parseBaseAddress(text.str());
    if (base > 0) ports.push_back({number, static_cast<uint16_t>(base)});
  }
  std::sort(ports.begin(), ports.end(),
            [](const ListedPort& a, const ListedPort& b) { return a.number < b.number; });
  return ports;
}

std::array<uint16_t, 3> biosPortTable(const std::vector<ListedPort>& ports) {
  std::array<uint16_t, 3> table{0, 0, 0};
  for (size_t i = 0; i < table.size() && i < ports.size(); ++i) table[i] = ports[i].base;
  return table;
}

}  // namespace linuxhost
