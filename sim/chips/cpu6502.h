// NMOS 6502 core. Every bus access is made at the cycle a real 6502 makes it, dummy reads and
// writes included, one Bus call per cycle, so a caller that counts the calls knows the cycle of
// each access.
#pragma once

#include <cstdint>

namespace sim {

class Cpu6502Bus {
 public:
  virtual ~Cpu6502Bus() = default;
  virtual uint8_t read(uint16_t address) = 0;
  virtual void write(uint16_t address, uint8_t value) = 0;
};

struct Cpu6502Registers {
  uint16_t pc = 0;
  uint8_t a = 0, x = 0, y = 0;
  uint8_t s = 0xFD;
  uint8_t p = 0x24;  // NV-BDIZC; bit 5 always reads 1 when pushed
  bool operator==(const Cpu6502Registers&) const = default;
};

// Flag bits of P.
enum : uint8_t {
  kFlagC = 0x01,
  kFlagZ = 0x02,
  kFlagI = 0x04,
  kFlagD = 0x08,
  kFlagB = 0x10,
  kFlagU = 0x20,
  kFlagV = 0x40,
  kFlagN = 0x80,
};

class Cpu6502 {
 public:
  explicit Cpu6502(Cpu6502Bus& bus) : bus_(bus) {}

  Cpu6502Registers& regs() { return regs_; }
  const Cpu6502Registers& regs() const { return regs_; }

  // Level-sensitive IRQ input; taken before the next instruction when the I flag is clear.
  // Right after CLI, SEI or PLP the I flag as it stood before that instruction decides, once,
  // as on the real part (an IRQ pending at CLI waits one more instruction).
  void setIrq(bool asserted) { irq_ = asserted; }

  // Executes one instruction (or enters the IRQ handler when one is due) and returns the number
  // of cycles it took, which equals the number of bus calls it made. An undocumented opcode
  // halts the core: jammed() becomes true, the opcode fetch is the only access, 1 is returned,
  // and every later step() repeats that fetch.
  int step();

  bool jammed() const { return jammed_; }
  void reset();  // reads the reset vector at $FFFC/$FFFD (7 cycles)

  // Everything a step() may change inside the core, so that a board can take a step back (one
  // that read a pin at a cycle the rest of the machine has not reached yet) and make it again.
  struct State {
    Cpu6502Registers regs;
    bool jammed, maskHeld, heldMasked;
  };
  State state() const { return {regs_, jammed_, maskHeld_, heldMasked_}; }
  void restore(const State& s) {
    regs_ = s.regs;
    jammed_ = s.jammed;
    maskHeld_ = s.maskHeld;
    heldMasked_ = s.heldMasked;
  }

 private:
  // One bus cycle each; cycles_ counts them for the running step().
  uint8_t read(uint16_t address) {
    ++cycles_;
    return bus_.read(address);
  }
  void write(uint16_t address, uint8_t value) {
    ++cycles_;
    bus_.write(address, value);
  }
  uint8_t fetch() { return read(regs_.pc++); }
  void push(uint8_t value) { write(static_cast<uint16_t>(0x0100 | regs_.s--), value); }
  uint8_t pull() { return read(static_cast<uint16_t>(0x0100 | ++regs_.s)); }

  // Effective addresses: each makes the cycles of its addressing mode up to, not including, the
  // access of the operand. The ...Read forms skip the fix-up cycle when no page is crossed, the
  // ...Write forms (stores, read-modify-write) always make it.
  uint16_t zeroPageIndexed(uint8_t index);
  uint16_t absolute();
  uint16_t absoluteIndexedRead(uint8_t index);
  uint16_t absoluteIndexedWrite(uint8_t index);
  uint16_t indexedIndirect();
  uint16_t indirectIndexedRead();
  uint16_t indirectIndexedWrite();

  void setNZ(uint8_t value);
  void adc(uint8_t operand);
  void sbc(uint8_t operand);
  void compare(uint8_t reg, uint8_t operand);
  void bit(uint8_t operand);
  uint8_t asl(uint8_t value);
  uint8_t lsr(uint8_t value);
  uint8_t rol(uint8_t value);
  uint8_t ror(uint8_t value);
  void branch(bool taken);
  void interrupt();
  void setStatusFromStack(uint8_t value);
  // CLI, SEI and PLP change I on their last cycle, after the interrupt poll of that instruction:
  // the next step() decides on the I flag as it stood before them.
  void holdInterruptMask(uint8_t oldP);

  Cpu6502Bus& bus_;
  Cpu6502Registers regs_;
  int cycles_ = 0;
  bool irq_ = false;
  bool jammed_ = false;
  bool maskHeld_ = false;    // the next poll uses heldMasked_ instead of the I flag
  bool heldMasked_ = false;  // I as it stood before the last CLI/SEI/PLP
};

}  // namespace sim
