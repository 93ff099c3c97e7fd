// The core's arithmetic over every operand, and its interrupt and reset sequences, which the
// single-step data does not cover.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arithmetic_reference.h"
#include "ram_bus.h"
#include "sim/chips/cpu6502.h"

namespace {

using cputest::Access;
using cputest::RamBus;
using sim::kFlagB;
using sim::kFlagC;
using sim::kFlagD;
using sim::kFlagI;
using sim::kFlagU;

Access rd(uint16_t address, uint8_t value) {
  return {address, value, false};
}
Access wr(uint16_t address, uint8_t value) {
  return {address, value, true};
}

// ADC and SBC immediate, binary and decimal, for every accumulator, operand and carry: the
// result and N, V, Z, C must be the NMOS part's, invalid BCD digits included.
TEST(Cpu6502Arithmetic, AdcAndSbcMatchTheNmosPartForEveryOperand) {
  RamBus bus;
  bus.recording = false;
  sim::Cpu6502 cpu(bus);
  struct Op {
    const char* name;
    uint8_t opcode;
    cputest::ArithmeticResult (*reference)(uint8_t, uint8_t, bool, bool);
  };
  const Op ops[] = {{"ADC", 0x69, cputest::referenceAdc}, {"SBC", 0xE9, cputest::referenceSbc}};
  for (const Op& op : ops) {
    for (bool decimal : {false, true}) {
      int mismatches = 0;
      std::string first;
      for (int a = 0; a < 256; ++a) {
        for (int m = 0; m < 256; ++m) {
          for (bool carry : {false, true}) {
            bus.ram[0x0200] = op.opcode;
            bus.ram[0x0201] = static_cast<uint8_t>(m);
            sim::Cpu6502Registers& r = cpu.regs();
            r.pc = 0x0200;
            r.a = static_cast<uint8_t>(a);
            // Other flags set so that a stray change of them shows.
            r.p = static_cast<uint8_t>(kFlagU | kFlagI | (decimal ? kFlagD : 0) |
                                       (carry ? kFlagC : 0));
            const uint8_t before = r.p;
            ASSERT_EQ(cpu.step(), 2);
            const auto want =
                op.reference(static_cast<uint8_t>(a), static_cast<uint8_t>(m), carry, decimal);
            const uint8_t wantP = static_cast<uint8_t>((before & 0x3C) | want.flags);
            if (r.a == want.a && r.p == wantP) continue;
            if (mismatches++ == 0) {
              char text[120];
              std::snprintf(text, sizeof text,
                            "A=%02X M=%02X C=%d: got A=%02X P=%02X, expected A=%02X P=%02X", a, m,
                            carry, r.a, r.p, want.a, wantP);
              first = text;
            }
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << op.name << (decimal ? " decimal" : " binary") << ", first "
                               << first;
    }
  }
}

// A RAM bus whose program is laid out by each test.
class Cpu6502Interrupts : public ::testing::Test {
 protected:
  static constexpr uint16_t kHandler = 0x0300;
  void SetUp() override {
    bus.ram.fill(0xEA);  // NOP everywhere
    bus.ram[0xFFFE] = kHandler & 0xFF;
    bus.ram[0xFFFF] = kHandler >> 8;
    bus.ram[kHandler] = 0x40;  // RTI
    cpu.regs().pc = 0x0200;
    cpu.regs().s = 0xFD;
  }
  int step() {
    bus.accesses.clear();
    return cpu.step();
  }
  RamBus bus;
  sim::Cpu6502 cpu{bus};
};

TEST_F(Cpu6502Interrupts, IrqEntersTheHandlerInSevenCyclesWithBClearOnTheStack) {
  cpu.regs().p = 0xE3;  // N V U Z C, I clear
  cpu.setIrq(true);
  EXPECT_EQ(step(), 7);
  const std::vector<Access> entry = {rd(0x0200, 0xEA), rd(0x0200, 0xEA), wr(0x01FD, 0x02),
                                     wr(0x01FC, 0x00), wr(0x01FB, 0xE3), rd(0xFFFE, 0x00),
                                     rd(0xFFFF, 0x03)};
  EXPECT_EQ(bus.accesses, entry);
  EXPECT_EQ(cpu.regs().pc, kHandler);
  EXPECT_EQ(cpu.regs().s, 0xFA);
  EXPECT_EQ(cpu.regs().p, 0xE3 | kFlagI);

  // Still asserted: I holds it off inside the handler.
  cpu.setIrq(false);
  EXPECT_EQ(step(), 6);  // RTI
  EXPECT_EQ(cpu.regs().pc, 0x0200);
  EXPECT_EQ(cpu.regs().p, 0xE3);
  EXPECT_EQ(cpu.regs().s, 0xFD);
  EXPECT_EQ(step(), 2);  // the interrupted NOP runs
  EXPECT_EQ(cpu.regs().pc, 0x0201);
}

TEST_F(Cpu6502Interrupts, TheLineIsLevelSensitive) {
  cpu.regs().p = 0x20;
  cpu.setIrq(true);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(step(), 6);  // RTI clears I again
  // The line was never released: the handler is entered again before any other instruction.
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(cpu.regs().pc, kHandler);
  EXPECT_EQ(bus.accesses[4], wr(0x01FB, 0x20));
}

TEST_F(Cpu6502Interrupts, IFlagMasksTheIrqAndBrkStillRuns) {
  cpu.regs().p = 0x24;
  cpu.setIrq(true);
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(cpu.regs().pc, 0x0201);
  bus.ram[0x0201] = 0x00;  // BRK pushes B set, whatever I is
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(bus.accesses[4], wr(0x01FB, 0x24 | kFlagB));
  EXPECT_EQ(cpu.regs().pc, kHandler);
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu.regs().pc, 0x0203);  // BRK's byte after the opcode is skipped
  EXPECT_EQ(cpu.regs().p, 0x24);     // B lives only on the stack
}

// CLI, SEI and PLP change I after their interrupt poll: the poll just after them still sees
// the old I. RTI's I is in force at once.
TEST_F(Cpu6502Interrupts, CliSeiAndPlpTakeEffectOneInstructionLate) {
  // CLI with the line asserted: one more instruction runs before the handler.
  bus.ram[0x0200] = 0x58;  // CLI
  cpu.regs().p = 0x24;
  cpu.setIrq(true);
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(step(), 2);  // the NOP after CLI
  EXPECT_EQ(cpu.regs().pc, 0x0202);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(bus.accesses[2], wr(0x01FD, 0x02));
  EXPECT_EQ(bus.accesses[3], wr(0x01FC, 0x02));
  EXPECT_EQ(bus.accesses[4], wr(0x01FB, 0x20));

  // SEI: an interrupt that arrives with it is still taken, with I already set on the stack.
  SetUp();
  bus.ram[0x0200] = 0x78;  // SEI
  cpu.regs().p = 0x20;
  cpu.setIrq(false);
  EXPECT_EQ(step(), 2);
  cpu.setIrq(true);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(bus.accesses[4], wr(0x01FB, 0x24));
  EXPECT_EQ(step(), 6);  // RTI restores I set: no re-entry
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(cpu.regs().pc, 0x0202);

  // PLP clearing I behaves like CLI.
  SetUp();
  bus.ram[0x0200] = 0x28;  // PLP
  bus.ram[0x01FE] = 0x00;
  cpu.regs().p = 0x24;
  cpu.setIrq(true);
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(cpu.regs().p, 0x20);
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(bus.accesses[3], wr(0x01FD, 0x02));  // taken after the NOP at $0201 (S is FE)
}

TEST_F(Cpu6502Interrupts, ChangingIDirectlyTakesEffectAtOnce) {
  // A host that sets P itself is not held to the delay of CLI.
  cpu.regs().p = 0x24;
  cpu.setIrq(true);
  EXPECT_EQ(step(), 2);
  cpu.regs().p = 0x20;
  EXPECT_EQ(step(), 7);
}

TEST(Cpu6502Reset, ReadsTheVectorInSevenCyclesAndClearsAJam) {
  RamBus bus;
  bus.ram[0xFFFC] = 0x34;
  bus.ram[0xFFFD] = 0x12;
  bus.ram[0x0400] = 0x02;  // jams
  sim::Cpu6502 cpu(bus);
  cpu.regs().pc = 0x0400;
  cpu.regs().s = 0xFD;
  cpu.regs().p = 0x00;
  cpu.step();
  ASSERT_TRUE(cpu.jammed());
  bus.accesses.clear();
  cpu.reset();
  const std::vector<Access> sequence = {rd(0x0400, 0x02), rd(0x0400, 0x02), rd(0x01FD, 0x00),
                                        rd(0x01FC, 0x00), rd(0x01FB, 0x00), rd(0xFFFC, 0x34),
                                        rd(0xFFFD, 0x12)};
  EXPECT_EQ(bus.accesses, sequence);
  EXPECT_FALSE(cpu.jammed());
  EXPECT_EQ(cpu.regs().pc, 0x1234);
  EXPECT_EQ(cpu.regs().s, 0xFA);
  EXPECT_TRUE(cpu.regs().p & kFlagI);
}

}  // namespace
