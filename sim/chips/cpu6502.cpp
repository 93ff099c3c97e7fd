#include "sim/chips/cpu6502.h"

namespace sim {

namespace {

constexpr uint16_t kIrqVector = 0xFFFE;
constexpr uint16_t kResetVector = 0xFFFC;

constexpr uint16_t word(uint8_t lo, uint8_t hi) {
  return static_cast<uint16_t>(lo | (hi << 8));
}
constexpr uint8_t high(uint16_t w) {
  return static_cast<uint8_t>(w >> 8);
}
constexpr uint8_t low(uint16_t w) {
  return static_cast<uint8_t>(w);
}
constexpr bool pageCrossed(uint16_t a, uint16_t b) {
  return ((a ^ b) & 0xFF00) != 0;
}
// Where the CPU looks before it has carried the index into the high byte.
constexpr uint16_t unfixed(uint16_t base, uint16_t effective) {
  return static_cast<uint16_t>((base & 0xFF00) | (effective & 0x00FF));
}

}  // namespace

void Cpu6502::reset() {
  // Two internal cycles, then three stack cycles that read instead of write, then the vector.
  read(regs_.pc);
  read(regs_.pc);
  for (int i = 0; i < 3; ++i) read(static_cast<uint16_t>(0x0100 | regs_.s--));
  const uint8_t lo = read(kResetVector);
  const uint8_t hi = read(kResetVector + 1);
  regs_.pc = word(lo, hi);
  regs_.p |= kFlagI | kFlagU;
  jammed_ = false;
  maskHeld_ = false;
  cycles_ = 0;
}

// ---- addressing modes -------------------------------------------------------------------------

uint16_t Cpu6502::zeroPageIndexed(uint8_t index) {
  const uint8_t base = fetch();
  read(base);  // the CPU reads the unindexed address while it adds
  return static_cast<uint8_t>(base + index);
}

uint16_t Cpu6502::absolute() {
  const uint8_t lo = fetch();
  return word(lo, fetch());
}

uint16_t Cpu6502::absoluteIndexedRead(uint8_t index) {
  const uint16_t base = absolute();
  const uint16_t effective = static_cast<uint16_t>(base + index);
  if (pageCrossed(base, effective)) read(unfixed(base, effective));
  return effective;
}

uint16_t Cpu6502::absoluteIndexedWrite(uint8_t index) {
  const uint16_t base = absolute();
  const uint16_t effective = static_cast<uint16_t>(base + index);
  read(unfixed(base, effective));
  return effective;
}

uint16_t Cpu6502::indexedIndirect() {
  const uint8_t pointer = fetch();
  read(pointer);
  const uint8_t at = static_cast<uint8_t>(pointer + regs_.x);
  const uint8_t lo = read(at);
  return word(lo, read(static_cast<uint8_t>(at + 1)));
}

uint16_t Cpu6502::indirectIndexedRead() {
  const uint8_t pointer = fetch();
  const uint8_t lo = read(pointer);
  const uint16_t base = word(lo, read(static_cast<uint8_t>(pointer + 1)));
  const uint16_t effective = static_cast<uint16_t>(base + regs_.y);
  if (pageCrossed(base, effective)) read(unfixed(base, effective));
  return effective;
}

uint16_t Cpu6502::indirectIndexedWrite() {
  const uint8_t pointer = fetch();
  const uint8_t lo = read(pointer);
  const uint16_t base = word(lo, read(static_cast<uint8_t>(pointer + 1)));
  const uint16_t effective = static_cast<uint16_t>(base + regs_.y);
  read(unfixed(base, effective));
  return effective;
}

// ---- arithmetic and logic ---------------------------------------------------------------------

void Cpu6502::setNZ(uint8_t value) {
  regs_.p = static_cast<uint8_t>((regs_.p & ~(kFlagN | kFlagZ)) | (value & kFlagN) |
                                 (value == 0 ? kFlagZ : 0));
}

void Cpu6502::adc(uint8_t m) {
  const unsigned a = regs_.a;
  const unsigned carry = regs_.p & kFlagC;
  const unsigned binary = a + m + carry;
  uint8_t p = regs_.p & ~(kFlagN | kFlagV | kFlagZ | kFlagC);
  if (!(regs_.p & kFlagD)) {
    if (~(a ^ m) & (a ^ binary) & 0x80) p |= kFlagV;
    if (binary > 0xFF) p |= kFlagC;
    regs_.a = static_cast<uint8_t>(binary);
    p |= regs_.a & kFlagN;
    if (regs_.a == 0) p |= kFlagZ;
    regs_.p = p;
    return;
  }
  // NMOS decimal mode: Z comes from the binary sum, N and V from the sum after the low digit's
  // adjustment but before the high digit's, C from the adjusted high digit.
  unsigned lo = (a & 0x0F) + (m & 0x0F) + carry;
  unsigned hi = (a & 0xF0) + (m & 0xF0);
  if (lo > 0x09) {
    lo = (lo + 0x06) & 0x0F;
    hi += 0x10;
  }
  if ((binary & 0xFF) == 0) p |= kFlagZ;
  p |= hi & kFlagN;
  if (~(a ^ m) & (a ^ hi) & 0x80) p |= kFlagV;
  if (hi > 0x90) hi += 0x60;
  if (hi > 0xFF) p |= kFlagC;
  regs_.a = static_cast<uint8_t>((hi & 0xF0) | lo);
  regs_.p = p;
}

void Cpu6502::sbc(uint8_t m) {
  const int a = regs_.a;
  const int borrow = (regs_.p & kFlagC) ? 0 : 1;
  const int binary = a - m - borrow;
  // Every flag comes from the binary difference, in decimal mode too.
  uint8_t p = regs_.p & ~(kFlagN | kFlagV | kFlagZ | kFlagC);
  if ((a ^ m) & (a ^ binary) & 0x80) p |= kFlagV;
  if (binary >= 0) p |= kFlagC;
  p |= static_cast<uint8_t>(binary) & kFlagN;
  if (static_cast<uint8_t>(binary) == 0) p |= kFlagZ;
  regs_.p = p;
  if (!(regs_.p & kFlagD)) {
    regs_.a = static_cast<uint8_t>(binary);
    return;
  }
  int lo = (a & 0x0F) - (m & 0x0F) - borrow;
  int hi = (a & 0xF0) - (m & 0xF0);
  if (lo < 0) {
    lo = (lo - 0x06) & 0x0F;
    hi -= 0x10;
  }
  if (hi < 0) hi -= 0x60;
  regs_.a = static_cast<uint8_t>((hi & 0xF0) | lo);
}

void Cpu6502::compare(uint8_t reg, uint8_t m) {
  setNZ(static_cast<uint8_t>(reg - m));
  regs_.p = static_cast<uint8_t>((regs_.p & ~kFlagC) | (reg >= m ? kFlagC : 0));
}

void Cpu6502::bit(uint8_t m) {
  regs_.p = static_cast<uint8_t>((regs_.p & ~(kFlagN | kFlagV | kFlagZ)) | (m & (kFlagN | kFlagV)) |
                                 ((regs_.a & m) == 0 ? kFlagZ : 0));
}

uint8_t Cpu6502::asl(uint8_t v) {
  regs_.p = static_cast<uint8_t>((regs_.p & ~kFlagC) | (v >> 7));
  v = static_cast<uint8_t>(v << 1);
  setNZ(v);
  return v;
}

uint8_t Cpu6502::lsr(uint8_t v) {
  regs_.p = static_cast<uint8_t>((regs_.p & ~kFlagC) | (v & 1));
  v >>= 1;
  setNZ(v);
  return v;
}

uint8_t Cpu6502::rol(uint8_t v) {
  const uint8_t carryIn = regs_.p & kFlagC;
  regs_.p = static_cast<uint8_t>((regs_.p & ~kFlagC) | (v >> 7));
  v = static_cast<uint8_t>((v << 1) | carryIn);
  setNZ(v);
  return v;
}

uint8_t Cpu6502::ror(uint8_t v) {
  const uint8_t carryIn = (regs_.p & kFlagC) << 7;
  regs_.p = static_cast<uint8_t>((regs_.p & ~kFlagC) | (v & 1));
  v = static_cast<uint8_t>((v >> 1) | carryIn);
  setNZ(v);
  return v;
}

// ---- control flow -----------------------------------------------------------------------------

void Cpu6502::branch(bool taken) {
  const int8_t offset = static_cast<int8_t>(fetch());
  if (!taken) return;
  read(regs_.pc);  // the next opcode is fetched and dropped while the offset is added
  const uint16_t target = static_cast<uint16_t>(regs_.pc + offset);
  if (pageCrossed(regs_.pc, target)) read(unfixed(regs_.pc, target));
  regs_.pc = target;
}

void Cpu6502::interrupt() {
  read(regs_.pc);
  read(regs_.pc);
  push(high(regs_.pc));
  push(low(regs_.pc));
  push(static_cast<uint8_t>((regs_.p & ~kFlagB) | kFlagU));
  regs_.p |= kFlagI;
  const uint8_t lo = read(kIrqVector);
  regs_.pc = word(lo, read(kIrqVector + 1));
}

void Cpu6502::setStatusFromStack(uint8_t value) {
  // B and the unused bit exist only on the stack copy; the register shows U set, B clear.
  regs_.p = static_cast<uint8_t>((value & ~kFlagB) | kFlagU);
}

void Cpu6502::holdInterruptMask(uint8_t oldP) {
  maskHeld_ = true;
  heldMasked_ = (oldP & kFlagI) != 0;
}

// ---- one instruction --------------------------------------------------------------------------

int Cpu6502::step() {
  cycles_ = 0;
  if (jammed_) {
    read(regs_.pc);
    return cycles_;
  }
  const bool masked = maskHeld_ ? heldMasked_ : (regs_.p & kFlagI) != 0;
  maskHeld_ = false;
  if (irq_ && !masked) {
    interrupt();
    return cycles_;
  }

  Cpu6502Registers& r = regs_;
  const uint16_t opcodeAddress = r.pc;
  const uint8_t opcode = fetch();

// Operand fetches by addressing mode; each yields the operand value (reads) or address.
#define IMM fetch()
#define ZP fetch()
#define ZPX zeroPageIndexed(r.x)
#define ZPY zeroPageIndexed(r.y)
#define ABS absolute()
#define ABXR absoluteIndexedRead(r.x)
#define ABYR absoluteIndexedRead(r.y)
#define ABXW absoluteIndexedWrite(r.x)
#define ABYW absoluteIndexedWrite(r.y)
#define INX indexedIndirect()
#define INYR indirectIndexedRead()
#define INYW indirectIndexedWrite()

// A read instruction: the last cycle reads the operand.
#define LOAD(code, mode, action)  \
  case code: {                    \
    const uint8_t m = read(mode); \
    action;                       \
    break;                        \
  }
#define IMMEDIATE(code, action) \
  case code: {                  \
    const uint8_t m = IMM;      \
    action;                     \
    break;                      \
  }
#define STORE(code, mode, value) \
  case code:                     \
    write(mode, value);          \
    break;
// Read-modify-write: read, write the old value back while modifying, write the new value.
#define MODIFY(code, mode, op)    \
  case code: {                    \
    const uint16_t ea = mode;     \
    const uint8_t old = read(ea); \
    write(ea, old);               \
    write(ea, op(old));           \
    break;                        \
  }
// Single-byte instructions read the byte after the opcode and drop it.
#define IMPLIED(code, action) \
  case code:                  \
    read(r.pc);               \
    action;                   \
    break;

#define READ_GROUP(base, action)  \
  IMMEDIATE(base + 0x09, action)  \
  LOAD(base + 0x05, ZP, action)   \
  LOAD(base + 0x15, ZPX, action)  \
  LOAD(base + 0x0D, ABS, action)  \
  LOAD(base + 0x1D, ABXR, action) \
  LOAD(base + 0x19, ABYR, action) \
  LOAD(base + 0x01, INX, action)  \
  LOAD(base + 0x11, INYR, action)

#define SHIFT_GROUP(base, op)         \
  IMPLIED(base + 0x0A, r.a = op(r.a)) \
  MODIFY(base + 0x06, ZP, op)         \
  MODIFY(base + 0x16, ZPX, op)        \
  MODIFY(base + 0x0E, ABS, op)        \
  MODIFY(base + 0x1E, ABXW, op)

  const auto inc = [](uint8_t v) { return static_cast<uint8_t>(v + 1); };
  const auto dec = [](uint8_t v) { return static_cast<uint8_t>(v - 1); };
  const auto incNZ = [&](uint8_t v) {
    v = inc(v);
    setNZ(v);
    return v;
  };
  const auto decNZ = [&](uint8_t v) {
    v = dec(v);
    setNZ(v);
    return v;
  };
  const auto asl_ = [&](uint8_t v) { return asl(v); };
  const auto lsr_ = [&](uint8_t v) { return lsr(v); };
  const auto rol_ = [&](uint8_t v) { return rol(v); };
  const auto ror_ = [&](uint8_t v) { return ror(v); };

  switch (opcode) {
    READ_GROUP(0x00, setNZ(r.a |= m))  // ORA
    READ_GROUP(0x20, setNZ(r.a &= m))  // AND
    READ_GROUP(0x40, setNZ(r.a ^= m))  // EOR
    READ_GROUP(0x60, adc(m))           // ADC
    READ_GROUP(0xA0, setNZ(r.a = m))   // LDA
    READ_GROUP(0xC0, compare(r.a, m))  // CMP
    READ_GROUP(0xE0, sbc(m))           // SBC

    STORE(0x85, ZP, r.a)  // STA
    STORE(0x95, ZPX, r.a)
    STORE(0x8D, ABS, r.a)
    STORE(0x9D, ABXW, r.a)
    STORE(0x99, ABYW, r.a)
    STORE(0x81, INX, r.a)
    STORE(0x91, INYW, r.a)
    STORE(0x86, ZP, r.x)  // STX
    STORE(0x96, ZPY, r.x)
    STORE(0x8E, ABS, r.x)
    STORE(0x84, ZP, r.y)  // STY
    STORE(0x94, ZPX, r.y)
    STORE(0x8C, ABS, r.y)

    IMMEDIATE(0xA2, setNZ(r.x = m))  // LDX
    LOAD(0xA6, ZP, setNZ(r.x = m))
    LOAD(0xB6, ZPY, setNZ(r.x = m))
    LOAD(0xAE, ABS, setNZ(r.x = m))
    LOAD(0xBE, ABYR, setNZ(r.x = m))
    IMMEDIATE(0xA0, setNZ(r.y = m))  // LDY
    LOAD(0xA4, ZP, setNZ(r.y = m))
    LOAD(0xB4, ZPX, setNZ(r.y = m))
    LOAD(0xAC, ABS, setNZ(r.y = m))
    LOAD(0xBC, ABXR, setNZ(r.y = m))
    IMMEDIATE(0xE0, compare(r.x, m))  // CPX
    LOAD(0xE4, ZP, compare(r.x, m))
    LOAD(0xEC, ABS, compare(r.x, m))
    IMMEDIATE(0xC0, compare(r.y, m))  // CPY
    LOAD(0xC4, ZP, compare(r.y, m))
    LOAD(0xCC, ABS, compare(r.y, m))
    LOAD(0x24, ZP, bit(m))  // BIT
    LOAD(0x2C, ABS, bit(m))

    SHIFT_GROUP(0x00, asl_)  // ASL
    SHIFT_GROUP(0x20, rol_)  // ROL
    SHIFT_GROUP(0x40, lsr_)  // LSR
    SHIFT_GROUP(0x60, ror_)  // ROR
    MODIFY(0xE6, ZP, incNZ)  // INC
    MODIFY(0xF6, ZPX, incNZ)
    MODIFY(0xEE, ABS, incNZ)
    MODIFY(0xFE, ABXW, incNZ)
    MODIFY(0xC6, ZP, decNZ)  // DEC
    MODIFY(0xD6, ZPX, decNZ)
    MODIFY(0xCE, ABS, decNZ)
    MODIFY(0xDE, ABXW, decNZ)

    IMPLIED(0xE8, setNZ(r.x = inc(r.x)))                   // INX
    IMPLIED(0xC8, setNZ(r.y = inc(r.y)))                   // INY
    IMPLIED(0xCA, setNZ(r.x = dec(r.x)))                   // DEX
    IMPLIED(0x88, setNZ(r.y = dec(r.y)))                   // DEY
    IMPLIED(0xAA, setNZ(r.x = r.a))                        // TAX
    IMPLIED(0xA8, setNZ(r.y = r.a))                        // TAY
    IMPLIED(0x8A, setNZ(r.a = r.x))                        // TXA
    IMPLIED(0x98, setNZ(r.a = r.y))                        // TYA
    IMPLIED(0xBA, setNZ(r.x = r.s))                        // TSX
    IMPLIED(0x9A, r.s = r.x)                               // TXS
    IMPLIED(0xEA, (void)0)                                 // NOP
    IMPLIED(0x18, r.p &= ~kFlagC)                          // CLC
    IMPLIED(0x38, r.p |= kFlagC)                           // SEC
    IMPLIED(0xD8, r.p &= ~kFlagD)                          // CLD
    IMPLIED(0xF8, r.p |= kFlagD)                           // SED
    IMPLIED(0xB8, r.p &= ~kFlagV)                          // CLV
    IMPLIED(0x58, holdInterruptMask(r.p); r.p &= ~kFlagI)  // CLI
    IMPLIED(0x78, holdInterruptMask(r.p); r.p |= kFlagI)   // SEI

    case 0x10:
      branch(!(r.p & kFlagN));
      break;  // BPL
    case 0x30:
      branch(r.p & kFlagN);
      break;  // BMI
    case 0x50:
      branch(!(r.p & kFlagV));
      break;  // BVC
    case 0x70:
      branch(r.p & kFlagV);
      break;  // BVS
    case 0x90:
      branch(!(r.p & kFlagC));
      break;  // BCC
    case 0xB0:
      branch(r.p & kFlagC);
      break;  // BCS
    case 0xD0:
      branch(!(r.p & kFlagZ));
      break;  // BNE
    case 0xF0:
      branch(r.p & kFlagZ);
      break;  // BEQ

    case 0x48:  // PHA
      read(r.pc);
      push(r.a);
      break;
    case 0x08:  // PHP
      read(r.pc);
      push(r.p | kFlagB | kFlagU);
      break;
    case 0x68:  // PLA
      read(r.pc);
      read(static_cast<uint16_t>(0x0100 | r.s));
      setNZ(r.a = pull());
      break;
    case 0x28: {  // PLP
      read(r.pc);
      read(static_cast<uint16_t>(0x0100 | r.s));
      const uint8_t old = r.p;
      setStatusFromStack(pull());
      holdInterruptMask(old);
      break;
    }

    case 0x4C:  // JMP abs
      r.pc = absolute();
      break;
    case 0x6C: {  // JMP (ind): the pointer's high byte is read without a carry into its page
      const uint16_t pointer = absolute();
      const uint8_t lo = read(pointer);
      r.pc = word(lo, read(unfixed(pointer, static_cast<uint16_t>(pointer + 1))));
      break;
    }
    case 0x20: {  // JSR: the target's high byte is read only after the return address is pushed
      const uint8_t lo = fetch();
      read(static_cast<uint16_t>(0x0100 | r.s));
      push(high(r.pc));
      push(low(r.pc));
      r.pc = word(lo, read(r.pc));
      break;
    }
    case 0x60: {  // RTS
      read(r.pc);
      read(static_cast<uint16_t>(0x0100 | r.s));
      const uint8_t lo = pull();
      r.pc = word(lo, pull());
      read(r.pc++);
      break;
    }
    case 0x40: {  // RTI: I takes its pulled value before the next poll, without delay
      read(r.pc);
      read(static_cast<uint16_t>(0x0100 | r.s));
      setStatusFromStack(pull());
      const uint8_t lo = pull();
      r.pc = word(lo, pull());
      break;
    }
    case 0x00: {  // BRK: the byte after the opcode is skipped
      fetch();
      push(high(r.pc));
      push(low(r.pc));
      push(r.p | kFlagB | kFlagU);
      r.p |= kFlagI;
      const uint8_t lo = read(kIrqVector);
      r.pc = word(lo, read(kIrqVector + 1));
      break;
    }

    default:  // undocumented: the core stops on the opcode and fetches it again every step
      jammed_ = true;
      r.pc = opcodeAddress;
      break;
  }

#undef IMM
#undef ZP
#undef ZPX
#undef ZPY
#undef ABS
#undef ABXR
#undef ABYR
#undef ABXW
#undef ABYW
#undef INX
#undef INYR
#undef INYW
#undef LOAD
#undef IMMEDIATE
#undef STORE
#undef MODIFY
#undef IMPLIED
#undef READ_GROUP
#undef SHIFT_GROUP
  return cycles_;
}

}  // namespace sim
