// run6502: runs a raw 6502 binary on the simulator's 6502 core in 64 KiB of RAM and reports
// where it stopped. Used to run 6502 test programs against the core.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/chips/cpu6502.h"

namespace {

constexpr uint64_t kDefaultMaxCycles = 1'000'000'000;

constexpr const char* kUsage =
    "usage: run6502 FILE --load HEX --start HEX [--until HEX] [--max-cycles N]\n"
    "\n"
    "Loads FILE (a raw binary) into 64 KiB of RAM at the --load address and runs the NMOS 6502\n"
    "core from the --start address (A, X, Y = 0, S = FD, P = 24, no interrupts) until one of:\n"
    "  - the PC reaches the --until address (checked before every instruction);\n"
    "  - an instruction leaves the PC where it was: a jump-to-self trap such as JMP * or a\n"
    "    branch to itself, or an undocumented opcode, which halts the core;\n"
    "  - the cycle count reaches N at an instruction boundary (default 1000000000).\n"
    "Then it prints one line on standard output, with hexadecimal values in upper case and the\n"
    "cycle count in decimal:\n"
    "  PC=XXXX A=XX X=XX Y=XX P=XX S=XX cycles=N\n"
    "and the reason it stopped on standard error.\n"
    "\n"
    "HEX takes 1 to 4 hexadecimal digits, with an optional $ or 0x prefix.\n"
    "Exit status: 0 when it stopped at --until, 1 when it stopped for any other reason,\n"
    "2 on bad usage or a file that cannot be read or does not fit in memory.\n";

// Flat memory with no ROM or I/O areas: a 16-bit address can't leave the array, and a program may
// overwrite its own code. The bytes are public so that main can load the image and read the final
// opcode directly.
class Ram : public sim::Cpu6502Bus {
 public:
  uint8_t read(uint16_t address) override { return bytes[address]; }
  void write(uint16_t address, uint8_t value) override { bytes[address] = value; }
  uint8_t bytes[0x10000] = {};
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "run6502: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Digits are hexadecimal even without a prefix, so 400 means $0400. At most four of them are
// accepted, which keeps the value within 16 bits and makes the final cast lossless.
std::optional<uint16_t> parseAddress(std::string_view text) {
  if (text.starts_with("$"))
    text.remove_prefix(1);
  else if (text.starts_with("0x") || text.starts_with("0X"))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Shifts the earlier digits up by one place: C0 goes from 12 to 12 * 16 + 0 = 192.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint64_t> parseCount(std::string_view text) {
  // Nineteen nines still fit in 64 bits, so the loop needs no overflow test. Leading zeros count
  // towards the length.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Appends to out, which main passes in empty. On failure error holds the message, and out may
// already hold part of the file.
bool readFile(const char* path, std::vector<uint8_t>& out, std::string& error) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.insert(out.end(), buffer, buffer + n);
    // One byte over 64 KiB is enough for main's size check to refuse the file, so a huge file is
    // not read to its end.
    if (out.size() > 0x10000) break;
  }
  // Must be asked before fclose, after which f can't be used. fread returns 0 both at the end of
  // the file and on an error, and this tells them apart.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = std::string("cannot read ") + path;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = nullptr;
  // Optional, so that a missing option differs from address 0.
  std::optional<uint16_t> load, start, until;
  uint64_t maxCycles = kDefaultMaxCycles;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--load" || arg == "--start" || arg == "--until" || arg == "--max-cycles") {
      if (i + 1 >= argc) return usageError(std::string(arg) + " needs a value");
      const std::string_view value = argv[++i];
      if (arg == "--max-cycles") {
        const auto n = parseCount(value);
        if (!n) return usageError("bad cycle count: " + std::string(value));
        maxCycles = *n;
        continue;
      }
      // Shared by the three address options. The conditional below yields the variable itself, not
      // a copy, so the assignment lands in load, start or until.
      const auto address = parseAddress(value);
      if (!address) return usageError("bad address: " + std::string(value));
      (arg == "--load" ? load : arg == "--start" ? start : until) = address;
      continue;
    }
    // A lone "-" is let through and taken as a file name.
    if (arg.starts_with("-") && arg.size() > 1)
      return usageError("unknown option " + std::string(arg));
    if (file) return usageError("more than one file given");
    file = argv[i];
  }
  if (!file) return usageError("no file given");
  if (!load) return usageError("--load is required");
  if (!start) return usageError("--start is required");

  std::vector<uint8_t> image;
  std::string error;
  if (!readFile(file, image, error)) {
    std::fprintf(stderr, "run6502: %s\n", error.c_str());
    return 2;
  }
  // Counts the bytes from the load address to $FFFF: at $0801 that is 63,487. A file that ends
  // exactly at $FFFF fits, and the copy below can't run past the array.
  if (image.size() > 0x10000u - *load) {
    std::fprintf(stderr, "run6502: %s does not fit in memory at $%04X\n", file, *load);
    return 2;
  }

  // Static, to keep 64 KiB off the stack.
  static Ram ram;
  std::memcpy(ram.bytes + *load, image.data(), image.size());
  sim::Cpu6502 cpu(ram);
  // A reference to the core's own registers, so setting r.pc picks the first instruction and the
  // loop sees each change that step makes.
  sim::Cpu6502Registers& r = cpu.regs();
  r.pc = *start;

  uint64_t cycles = 0;
  const char* reason = "cycle limit reached";
  bool atUntil = false;
  for (;;) {
    // Comes before the cycle limit, so a run that meets both at once counts as a success. If
    // --start equals --until, it stops with 0 cycles and nothing run.
    if (until && r.pc == *until) {
      atUntil = true;
      reason = "reached the --until address";
      break;
    }
    // Looked at only between instructions, so the total can pass the limit: with N = 10 and
    // instructions of 4 cycles it stops at 12.
    if (cycles >= maxCycles) break;
    const uint16_t before = r.pc;
    cycles += static_cast<uint64_t>(cpu.step());
    // Tested before the unchanged PC, so that a halted core gets its own reason and isn't reported
    // as a jump to itself.
    if (cpu.jammed()) {
      reason = "halted on an undocumented opcode";
      break;
    }
    // JMP $0400 at $0400 ends here. A loop of two or more instructions changes the PC at each step
    // and runs on until another condition stops it.
    if (r.pc == before) {
      reason = "jump-to-self trap";
      break;
    }
  }

  std::printf("PC=%04X A=%02X X=%02X Y=%02X P=%02X S=%02X cycles=%" PRIu64 "\n", r.pc, r.a, r.x,
              r.y, r.p, r.s, cycles);
  if (cpu.jammed())
    std::fprintf(stderr, "run6502: %s ($%02X at $%04X)\n", reason, ram.bytes[r.pc], r.pc);
  else
    std::fprintf(stderr, "run6502: %s\n", reason);
  // A trap gives 1 even where a test program uses one to signal success; to get 0, pass that
  // trap's address as --until.
  return atUntil ? 0 : 1;
}
