// 64 KiB of RAM on the 6502's bus that records every access in order, for tests of the core.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

#include "sim/chips/cpu6502.h"

namespace cputest {

struct Access {
  uint16_t address;
  uint8_t value;
  bool write;
  bool operator==(const Access&) const = default;
};

inline void PrintTo(const Access& a, std::ostream* os) {
  char text[24];
  std::snprintf(text, sizeof text, "%s %04X=%02X", a.write ? "write" : "read", a.address, a.value);
  *os << text;
}

class RamBus : public sim::Cpu6502Bus {
 public:
  RamBus() { accesses.reserve(16); }
  uint8_t read(uint16_t address) override {
    const uint8_t v = ram[address];
    if (recording) accesses.push_back({address, v, false});
    return v;
  }
  void write(uint16_t address, uint8_t value) override {
    if (recording) accesses.push_back({address, value, true});
    ram[address] = value;
  }
  // Places bytes at an address (no bus cycles).
  template <typename Bytes>
  void load(uint16_t at, const Bytes& bytes) {
    for (uint8_t b : bytes) ram[at++] = b;
  }

  std::array<uint8_t, 0x10000> ram{};
  std::vector<Access> accesses;
  bool recording = true;
};

}  // namespace cputest
