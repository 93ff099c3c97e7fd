/*
 * Turns the kernel's text listing of parallel ports into ListedPort records. listParallelPorts()
 * walks the directory, takes the number from each entry's name, and passes the text of base-addr
 * to parseBaseAddress() and, with the modes line, to ecrAddress(); both work on strings alone.
 * File errors are not thrown: an unreadable file reads as empty text, and a failed directory walk
 * ends with what was gathered so far.
 */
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
  // The limit of four digits keeps std::stoi in range: "parport12" gives 12, while "parport12345"
  // and "parport1a" give -1.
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
    // Tested after each digit, so value is at most 0xFFFF before the next multiplication and a
    // long run of digits cannot overflow.
    if (value > 0xFFFF) return -1;
  }
  // The number must end at white space or at the end of the text: "888\t1912" gives 888, but
  // "378h" gives -1, and so does "0x" with no digit after it.
  bool ended = i == text.size() || std::isspace(static_cast<unsigned char>(text[i]));
  if (digits == 0 || !ended || value == 0) return -1;
  return value;
}

uint16_t ecrAddress(uint16_t base, const std::string& modes, const std::string& baseAddrText) {
  bool ecp = false;
  for (size_t at = 0; at <= modes.size();) {
    size_t end = modes.find_first_of(",\n", at);
    if (end == std::string::npos) end = modes.size();
    // Whole names are compared, so a longer name that merely contains ECP does not count.
    ecp = ecp || modes.compare(at, end - at, "ECP") == 0;
    at = end + 1;
  }
  if (!ecp) return 0;
  // For "888\t1912" the second number is 1912 (0x778) and the ECR 0x77A. For "888\t0" the zero
  // parses as -1, so the fallback is used: 0x378 + 0x402, again 0x77A.
  size_t gap = baseAddrText.find_first_of(" \t");
  long high = gap == std::string::npos ? -1 : parseBaseAddress(baseAddrText.substr(gap));
  long ecr = high > 0 ? high + 2 : base + 0x402L;
  return ecr <= 0xFFFF ? static_cast<uint16_t>(ecr) : 0;
}

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> portDrivers(int number, const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(root) / ("parport" + std::to_string(number)) / "devices", ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != "active") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ListedPort> listParallelPorts(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<ListedPort> ports;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    int number = portNumber(it->path().filename().string());
    if (number < 0) continue;
    const std::string baseAddr = readText(it->path() / "base-addr");  // "" when unreadable
    long base = parseBaseAddress(baseAddr);
    if (base <= 0) continue;
    ListedPort port{number, static_cast<uint16_t>(base)};
    port.modes = readText(it->path() / "modes");
    while (!port.modes.empty() && std::isspace(static_cast<unsigned char>(port.modes.back())))
      port.modes.pop_back();
    port.ecr = ecrAddress(port.base, port.modes, baseAddr);
    ports.push_back(port);
  }
  // Directory order is unspecified, and biosPortTable() relies on this order.
  std::sort(ports.begin(), ports.end(),
            [](const ListedPort& a, const ListedPort& b) { return a.number < b.number; });
  return ports;
}

std::array<uint16_t, 3> biosPortTable(const std::vector<ListedPort>& ports) {
  std::array<uint16_t, 3> table{0, 0, 0};
  // Slots are filled by position, not by number: with only parport0 and parport2 listed, parport2
  // becomes LPT2.
  for (size_t i = 0; i < table.size() && i < ports.size(); ++i) table[i] = ports[i].base;
  return table;
}

}  // namespace linuxhost
