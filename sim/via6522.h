// The parts of a 6522 VIA that the drive's programs use: two ports with data direction
// registers. A port read gives the output register for output bits and the pins for input bits.
// Timers, shift register and interrupt flags are kept as plain storage (the drive's serial bus
// and disk work do not depend on them here).
#pragma once

#include <cstdint>

namespace sim {

class Via6522 {
 public:
  enum Register : uint8_t {
    kOrb = 0,
    kOra = 1,
    kDdrb = 2,
    kDdra = 3,
    kIfr = 13,
    kIer = 14,
    kOraNh = 15
  };

  void reset();
  uint8_t read(uint8_t reg, uint8_t pinsB, uint8_t pinsA) const;
  void write(uint8_t reg, uint8_t value);

  uint8_t orb() const { return regs_[kOrb]; }
  uint8_t ddrb() const { return regs_[kDdrb]; }
  uint8_t ora() const { return regs_[kOra]; }
  // Port B bits driven as outputs (1 where the output register holds 1 on an output bit).
  uint8_t portBDriven() const { return regs_[kOrb] & regs_[kDdrb]; }

 private:
  uint8_t regs_[16] = {};
};

}  // namespace sim
