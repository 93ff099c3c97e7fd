/*
 * Keeps sixteen register bytes; port reads mix them with the caller's pin levels.
 */
#include "sim/via6522.h"

namespace sim {

void Via6522::reset() {
  for (uint8_t& r : regs_) r = 0;
}

uint8_t Via6522::read(uint8_t reg, uint8_t pinsB, uint8_t pinsA) const {
  reg &= 0x0F;
  switch (reg) {
    case kOrb:
      // With DDRB $0F, ORB $05 and pins $AA this gives $A5.
      return static_cast<uint8_t>((pinsB & ~regs_[kDdrb]) | (regs_[kOrb] & regs_[kDdrb]));
    case kOra:
    case kOraNh:
      return static_cast<uint8_t>((pinsA & ~regs_[kDdra]) | (regs_[kOra] & regs_[kDdra]));
    case kIfr:
      return 0;
    case kIer:
      return static_cast<uint8_t>(regs_[kIer] | 0x80);
    default:
      return regs_[reg];
  }
}

void Via6522::write(uint8_t reg, uint8_t value) {
  reg &= 0x0F;
  // Both port A addresses share one stored byte, so ora() sees either write.
  if (reg == kOraNh) reg = kOra;
  regs_[reg] = value;
}

}  // namespace sim
