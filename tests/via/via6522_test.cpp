// The 6522 VIA as the drive's ROM uses it: timer timing to the cycle, flags, interrupt enable,
// control-line edges, port latching and handshake outputs, and the lazy queries the board relies
// on to skip idle cycles.
#include "sim/chips/via6522.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using sim::Via6522;
using Cycle = Via6522::Cycle;
constexpr Cycle kNoEvent = Via6522::kNoEvent;

// The cycle in which most tests start a timer.
constexpr Cycle kW = 1000;

uint8_t ifr(Via6522& via, Cycle at) {
  return via.read(Via6522::kIfr, at, 0xFF, 0xFF);
}

// T1 as a 16-bit value, high byte first: reading T1C-L clears the T1 flag, so callers read the
// flags before.
uint16_t t1(Via6522& via, Cycle at) {
  uint8_t high = via.read(Via6522::kT1ch, at, 0xFF, 0xFF);
  return static_cast<uint16_t>(high << 8 | via.read(Via6522::kT1cl, at, 0xFF, 0xFF));
}

uint16_t t2(Via6522& via, Cycle at) {
  uint8_t high = via.read(Via6522::kT2ch, at, 0xFF, 0xFF);
  return static_cast<uint16_t>(high << 8 | via.read(Via6522::kT2cl, at, 0xFF, 0xFF));
}

// Timer 1 with latch `latch`, T1C-H written in cycle kW.
void startT1(Via6522& via, uint16_t latch, uint8_t acr) {
  via.write(Via6522::kAcr, acr, kW - 3);
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagT1, kW - 2);
  via.write(Via6522::kT1cl, static_cast<uint8_t>(latch), kW - 1);
  via.write(Via6522::kT1ch, static_cast<uint8_t>(latch >> 8), kW);
}

void startT2(Via6522& via, uint16_t value) {
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagT2, kW - 2);
  via.write(Via6522::kT2cl, static_cast<uint8_t>(value), kW - 1);
  via.write(Via6522::kT2ch, static_cast<uint8_t>(value >> 8), kW);
}

// ---- Timer 1 ----

// With T1C-H written in cycle w and latch N the counter shows N in w+1 and 0 in w+1+N; w+2+N
// shows $FFFF and is the first cycle with the flag (and the interrupt). Afterwards one-shot
// counts on through $FFFE, free-running shows N again. Each row is a fresh chip read once.
TEST(Via6522Timer1, CountsDownAndFlagsInTheCycleAfterZero) {
  struct Case {
    uint16_t latch;
    bool freeRun;
    Cycle offset;  // from the T1C-H write
    uint16_t counter;
    bool flagged;
  };
  const Case cases[] = {
      {3, false, 1, 3, false},
      {3, false, 4, 0, false},
      {3, false, 5, 0xFFFF, true},
      {3, false, 6, 0xFFFE, true},
      {3, false, 7, 0xFFFD, true},
      {3, true, 4, 0, false},
      {3, true, 5, 0xFFFF, true},
      {3, true, 6, 3, true},
      {3, true, 7, 2, true},
      {3, true, 9, 0, true},
      {3, true, 10, 0xFFFF, true},
      {3, true, 11, 3, true},
      {0, false, 1, 0, false},
      {0, false, 2, 0xFFFF, true},
      {0, false, 3, 0xFFFE, true},
      {0, true, 1, 0, false},
      {0, true, 2, 0xFFFF, true},
      {0, true, 3, 0, true},
      {0, true, 4, 0xFFFF, true},
      {1, true, 2, 0, false},
      {1, true, 3, 0xFFFF, true},
      {1, true, 4, 1, true},
      {0x1234, false, 1, 0x1234, false},
      {0x1234, false, 0x1235, 0, false},
      {0x1234, false, 0x1236, 0xFFFF, true},
      {0x1234, false, 0x1237, 0xFFFE, true},
      {0xFFFF, false, 1, 0xFFFF, false},
      {0xFFFF, false, 2, 0xFFFE, false},
      {0xFFFF, false, 0x10000, 0, false},
      {0xFFFF, false, 0x10001, 0xFFFF, true},
      {0xFFFF, false, 0x10002, 0xFFFE, true},
      {0xFFFF, true, 0x10001, 0xFFFF, true},
      {0xFFFF, true, 0x10002, 0xFFFF, true},  // reloaded with N = $FFFF
      {0xFFFF, true, 0x10003, 0xFFFE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("latch " + std::to_string(c.latch) + (c.freeRun ? " free-running" : " one-shot") +
                 " at w+" + std::to_string(c.offset));
    Via6522 via;
    startT1(via, c.latch, c.freeRun ? 0x40 : 0x00);
    const Cycle at = kW + c.offset;
    EXPECT_EQ(via.irq(at), c.flagged);
    EXPECT_EQ(ifr(via, at), c.flagged ? 0xC0 : 0x00);
    EXPECT_EQ(t1(via, at), c.counter);
  }
}

// Free-running, the flag comes back every N+2 cycles, exactly, also after the board skipped
// millions of cycles without asking.
TEST(Via6522Timer1, FreeRunningFlagsEveryNPlus2Cycles) {
  for (uint16_t latch : {0, 1, 5, 0x3A00, 0xFFFF}) {
    SCOPED_TRACE("latch " + std::to_string(latch));
    Via6522 via;
    startT1(via, latch, 0x40);
    const Cycle period = latch + 2u;
    const Cycle first = kW + 2 + latch;
    std::vector<uint64_t> periods;
    for (uint64_t m = 0; m < 8; ++m) periods.push_back(m);
    periods.push_back(5'000'000 / period + 3);  // a jump
    periods.push_back(5'000'000 / period + 4);
    for (uint64_t m : periods) {
      const Cycle underflow = first + m * period;
      via.write(Via6522::kIfr, Via6522::kFlagT1, underflow - 1);
      EXPECT_FALSE(via.irq(underflow - 1)) << "period " << m;
      EXPECT_EQ(via.nextEvent(underflow - 1), underflow) << "period " << m;
      EXPECT_TRUE(via.irq(underflow)) << "period " << m;
      EXPECT_EQ(via.nextEvent(underflow), underflow + period) << "period " << m;
      EXPECT_EQ(t1(via, underflow), 0xFFFF) << "period " << m;
      EXPECT_EQ(t1(via, underflow + 1), latch) << "period " << m;
    }
  }
}

// One-shot gives one flag per start, however often the counter wraps after it; writing T1C-H
// again gives the next one.
TEST(Via6522Timer1, OneShotFlagsOncePerStart) {
  Via6522 via;
  startT1(via, 10, 0x00);
  EXPECT_TRUE(via.irq(kW + 12));
  EXPECT_EQ(via.nextEvent(kW + 12), kNoEvent);
  via.write(Via6522::kIfr, 0x7F, kW + 13);
  const Cycle later = kW + 12 + 3 * 0x10000 + 5;
  EXPECT_FALSE(via.irq(later));
  EXPECT_EQ(ifr(via, later), 0x00);
  EXPECT_EQ(t1(via, later), 0xFFFA);  // 10 - (3 * 65536 + 16), modulo 65536

  via.write(Via6522::kT1ch, 0, later + 1);  // latch still 10
  EXPECT_EQ(via.nextEvent(later + 1), later + 13);
  EXPECT_FALSE(via.irq(later + 12));
  EXPECT_TRUE(via.irq(later + 13));
}

// A latch write does not restart the counter: the run in progress ends with the old period and
// the reload after it uses the new latch. T1L-H clears the flag, T1L-L and T1C-L do not.
TEST(Via6522Timer1, LatchWritesTakeEffectAtTheNextReload) {
  Via6522 via;
  startT1(via, 10, 0x40);                // underflows at w+12, w+24, ...
  via.write(Via6522::kT1ll, 3, kW + 5);  // latch 3 from the reload after w+12
  EXPECT_EQ(via.nextEvent(kW + 5), kW + 12);
  EXPECT_EQ(t1(via, kW + 6), 5);
  EXPECT_TRUE(via.irq(kW + 12));
  EXPECT_EQ(t1(via, kW + 13), 3);
  EXPECT_EQ(via.nextEvent(kW + 13), kW + 17);  // period 5

  // Written in the underflow cycle itself, the new latch is the one reloaded in the next cycle.
  via.write(Via6522::kT1cl, 7, kW + 17);
  EXPECT_EQ(t1(via, kW + 18), 7);
  EXPECT_EQ(via.nextEvent(kW + 18), kW + 26);

  ASSERT_TRUE(via.irq(kW + 26));
  via.write(Via6522::kT1lh, 0x01, kW + 27);  // latch $0107, flag cleared, no restart
  EXPECT_FALSE(via.irq(kW + 27));
  EXPECT_EQ(t1(via, kW + 27), 7);
  EXPECT_EQ(via.read(Via6522::kT1ll, kW + 27, 0, 0), 0x07);
  EXPECT_EQ(via.read(Via6522::kT1lh, kW + 27, 0, 0), 0x01);
  EXPECT_EQ(via.nextEvent(kW + 27), kW + 35);
  EXPECT_EQ(t1(via, kW + 36), 0x0107);
  EXPECT_EQ(via.nextEvent(kW + 36), kW + 35 + 0x0109);
}

// PB7 under ACR bit 7: low from the start of a one-shot run until its time-out; free-running it
// toggles at every underflow. It is what port B reads on bit 7 and drives on the pin.
TEST(Via6522Timer1, DrivesPb7) {
  Via6522 oneShot;
  startT1(oneShot, 5, 0x80);
  const struct {
    Cycle offset;
    bool high;
  } oneShotLevels[] = {{1, false}, {6, false}, {7, true}, {8, true}, {7 + 0x10000, true}};
  for (const auto& l : oneShotLevels) {
    EXPECT_EQ((oneShot.portBOutput(kW + l.offset) & 0x80) != 0, l.high) << "w+" << l.offset;
    EXPECT_EQ((oneShot.read(Via6522::kOrb, kW + l.offset, 0, 0) & 0x80) != 0, l.high)
        << "w+" << l.offset;
  }

  Via6522 freeRun;
  startT1(freeRun, 5, 0xC0);  // period 7 from w+7
  const struct {
    Cycle offset;
    bool high;
  } freeRunLevels[] = {{1, false},
                       {6, false},
                       {7, true},
                       {13, true},
                       {14, false},
                       {21, true},
                       {7 + 7 * 1'000'001, false},
                       {7 + 7 * 1'000'002, true}};
  for (const auto& l : freeRunLevels) {
    EXPECT_EQ((freeRun.portBOutput(kW + l.offset) & 0x80) != 0, l.high) << "w+" << l.offset;
  }

  // Without ACR bit 7 the pin is port B's own.
  Via6522 plain;
  startT1(plain, 5, 0x40);
  plain.write(Via6522::kDdrb, 0x80, kW + 1);
  EXPECT_EQ(plain.portBOutput(kW + 7) & 0x80, 0);
}

// Switching between one-shot and free-running keeps the count: free-running from a one-shot run
// that timed out long ago flags at its next pass through zero.
TEST(Via6522Timer1, ModeChangesKeepTheCount) {
  Via6522 via;
  startT1(via, 4, 0x00);  // one-shot: flag at w+6, then $FFFF, $FFFE, ...
  ASSERT_TRUE(via.irq(kW + 6));
  via.write(Via6522::kIfr, Via6522::kFlagT1, kW + 7);
  via.write(Via6522::kAcr, 0x40, kW + 10);  // counter $FFFB here: zero at w+10+$FFFB
  EXPECT_EQ(t1(via, kW + 11), 0xFFFA);
  EXPECT_EQ(via.nextEvent(kW + 11), kW + 10 + 0xFFFB + 1);
  EXPECT_TRUE(via.irq(kW + 10 + 0xFFFC));
  EXPECT_EQ(t1(via, kW + 10 + 0xFFFD), 4);
}

// ---- Timer 2 ----

TEST(Via6522Timer2, CountsDownAndFlagsOncePerStart) {
  struct Case {
    uint16_t value;
    Cycle offset;
    uint16_t counter;
    bool flagged;
  };
  const Case cases[] = {
      {3, 1, 3, false},
      {3, 4, 0, false},
      {3, 5, 0xFFFF, true},
      {3, 6, 0xFFFE, true},
      {0, 1, 0, false},
      {0, 2, 0xFFFF, true},
      {0x1234, 1, 0x1234, false},
      {0x1234, 0x1235, 0, false},
      {0x1234, 0x1236, 0xFFFF, true},
      {0x1234, 0x1237, 0xFFFE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("value " + std::to_string(c.value) + " at w+" + std::to_string(c.offset));
    Via6522 via;
    startT2(via, c.value);
    const Cycle at = kW + c.offset;
    EXPECT_EQ(via.irq(at), c.flagged);
    EXPECT_EQ(ifr(via, at), c.flagged ? 0xA0 : 0x00);
    EXPECT_EQ(t2(via, at), c.counter);
  }

  // T2C-L read cleared the flag above; the counter wraps without flagging again.
  Via6522 via;
  startT2(via, 20);
  ASSERT_TRUE(via.irq(kW + 22));
  EXPECT_EQ(via.nextEvent(kW + 22), kNoEvent);
  via.read(Via6522::kT2cl, kW + 23, 0, 0);
  EXPECT_FALSE(via.irq(kW + 22 + 2 * 0x10000 + 1));
  via.write(Via6522::kT2ch, 0, kW + 200'000);  // low latch 20 again
  EXPECT_EQ(via.nextEvent(kW + 200'000), kW + 200'022);
}

// Pulse counting (PB6 pulses) is not modelled: the counter holds, and no flag is due.
TEST(Via6522Timer2, PulseCountingHoldsTheCounter) {
  Via6522 via;
  startT2(via, 100);
  via.write(Via6522::kAcr, 0x20, kW + 10);  // counter 91 here
  EXPECT_EQ(t2(via, kW + 50'000), 91);
  EXPECT_EQ(via.nextEvent(kW + 50'000), kNoEvent);
  EXPECT_FALSE(via.irq(kW + 50'000));
  EXPECT_EQ(via.readStableUntil(Via6522::kT2cl, kW + 50'000), kNoEvent);
  via.write(Via6522::kAcr, 0x00, kW + 60'000);  // counting again from 91
  EXPECT_EQ(via.nextEvent(kW + 60'000), kW + 60'000 + 92);
}

// ---- Flags and interrupt enable ----

// Every access that clears a flag, from a chip with all the flags it can raise set (the shift
// register is storage only and never flags). PCR $22 puts CA2 and CB2 in their independent
// interrupt modes, where the port accesses leave their flags alone.
TEST(Via6522Flags, EachAccessClearsItsFlags) {
  constexpr uint8_t kAll = 0x7B;
  constexpr uint8_t kA = Via6522::kFlagCa1 | Via6522::kFlagCa2;
  constexpr uint8_t kB = Via6522::kFlagCb1 | Via6522::kFlagCb2;
  struct Case {
    const char* name;
    bool write;
    uint8_t reg, value, pcr;
    uint8_t cleared;
  };
  const Case cases[] = {
      {"read ORB", false, Via6522::kOrb, 0, 0x00, kB},
      {"write ORB", true, Via6522::kOrb, 0, 0x00, kB},
      {"read ORB, CB2 independent", false, Via6522::kOrb, 0, 0x22, Via6522::kFlagCb1},
      {"write ORB, CB2 independent", true, Via6522::kOrb, 0, 0x22, Via6522::kFlagCb1},
      {"read ORA", false, Via6522::kOra, 0, 0x00, kA},
      {"write ORA", true, Via6522::kOra, 0, 0x00, kA},
      {"read ORA, CA2 independent", false, Via6522::kOra, 0, 0x22, Via6522::kFlagCa1},
      {"write ORA, CA2 independent", true, Via6522::kOra, 0, 0x22, Via6522::kFlagCa1},
      {"read ORA without handshake", false, Via6522::kOraNh, 0, 0x00, 0},
      {"write ORA without handshake", true, Via6522::kOraNh, 0, 0x00, 0},
      {"read T1C-L", false, Via6522::kT1cl, 0, 0x00, Via6522::kFlagT1},
      {"read T1C-H", false, Via6522::kT1ch, 0, 0x00, 0},
      {"write T1C-L", true, Via6522::kT1cl, 0, 0x00, 0},
      {"write T1L-L", true, Via6522::kT1ll, 0, 0x00, 0},
      {"write T1L-H", true, Via6522::kT1lh, 0x10, 0x00, Via6522::kFlagT1},
      {"write T1C-H", true, Via6522::kT1ch, 0x10, 0x00, Via6522::kFlagT1},
      {"read T2C-L", false, Via6522::kT2cl, 0, 0x00, Via6522::kFlagT2},
      {"read T2C-H", false, Via6522::kT2ch, 0, 0x00, 0},
      {"write T2C-L", true, Via6522::kT2cl, 0, 0x00, 0},
      {"write T2C-H", true, Via6522::kT2ch, 0x10, 0x00, Via6522::kFlagT2},
      {"read SR", false, Via6522::kSr, 0, 0x00, 0},
      {"write SR", true, Via6522::kSr, 0, 0x00, 0},
      {"read IFR", false, Via6522::kIfr, 0, 0x00, 0},
      {"read IER", false, Via6522::kIer, 0, 0x00, 0},
      {"read DDRA", false, Via6522::kDdra, 0, 0x00, 0},
      {"write IFR $7F", true, Via6522::kIfr, 0x7F, 0x00, kAll},
      {"write IFR $FF", true, Via6522::kIfr, 0xFF, 0x00, kAll},
      {"write IFR $12", true, Via6522::kIfr, 0x12, 0x00, Via6522::kFlagCa1 | Via6522::kFlagCb1},
      {"write IFR $80", true, Via6522::kIfr, 0x80, 0x00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Via6522 via;
    via.write(Via6522::kPcr, c.pcr, 1);
    via.write(Via6522::kIer, 0xFF, 2);
    via.write(Via6522::kT1cl, 0, 3);
    via.write(Via6522::kT1ch, 0, 4);  // flags in cycle 6
    via.write(Via6522::kT2cl, 0, 5);
    via.write(Via6522::kT2ch, 0, 6);  // flags in cycle 8
    via.setCa1(false, 10, 0xFF);      // the lines idle high: falling edges, all active
    via.setCa2(false, 10);
    via.setCb1(false, 10, 0xFF);
    via.setCb2(false, 10);
    ASSERT_EQ(ifr(via, 20), 0x80 | kAll);
    if (c.write) {
      via.write(c.reg, c.value, 30);
    } else {
      via.read(c.reg, 30, 0xFF, 0xFF);
    }
    const uint8_t left = kAll & ~c.cleared;
    EXPECT_EQ(ifr(via, 31), left | (left ? 0x80 : 0));
    EXPECT_EQ(via.irq(31), left != 0);
  }
}

// IER: bit 7 of the write says set or clear for the bits given as 1; it reads with bit 7 set.
// IFR bit 7 and the IRQ output follow the enabled flags only.
TEST(Via6522Flags, EnableRegisterSetsAndClearsAndGatesTheIrq) {
  Via6522 via;
  EXPECT_EQ(via.read(Via6522::kIer, 1, 0, 0), 0x80);
  const struct {
    uint8_t written, reads;
  } steps[] = {{0x82, 0x82}, {0xC0, 0xC2}, {0x00, 0xC2}, {0x02, 0xC0},
               {0xFF, 0xFF}, {0x7F, 0x80}, {0x80, 0x80}};
  Cycle at = 2;
  for (const auto& s : steps) {
    via.write(Via6522::kIer, s.written, at);
    EXPECT_EQ(via.read(Via6522::kIer, at + 1, 0, 0), s.reads) << "after " << int{s.written};
    at += 2;
  }

  via.setCa1(false, 20, 0xFF);
  EXPECT_EQ(ifr(via, 21), Via6522::kFlagCa1);  // flag without the enable: no bit 7
  EXPECT_FALSE(via.irq(21));
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagT1, 22);  // another source enabled
  EXPECT_FALSE(via.irq(23));
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagCa1, 24);
  EXPECT_EQ(ifr(via, 25), 0x80 | Via6522::kFlagCa1);
  EXPECT_TRUE(via.irq(25));
  via.write(Via6522::kIer, Via6522::kFlagCa1, 26);
  EXPECT_EQ(ifr(via, 27), Via6522::kFlagCa1);  // the flag stays, only the IRQ goes
  EXPECT_FALSE(via.irq(27));
}

// ---- Control lines and ports ----

// The two sides differ only in wiring; the tests run over both.
struct Side {
  const char* name;
  void (Via6522::*setC1)(bool, Cycle, uint8_t);
  void (Via6522::*setC2)(bool, Cycle);
  bool (Via6522::*c2Output)(Cycle) const;
  uint8_t c1Flag, c2Flag;
  uint8_t pcrShift;  // the side's PCR nibble
  uint8_t acrLatch;
  uint8_t data, ddr;
  bool isA;
};
const Side kSides[] = {
    {"A", &Via6522::setCa1, &Via6522::setCa2, &Via6522::ca2Output, Via6522::kFlagCa1,
     Via6522::kFlagCa2, 0, 0x01, Via6522::kOra, Via6522::kDdra, true},
    {"B", &Via6522::setCb1, &Via6522::setCb2, &Via6522::cb2Output, Via6522::kFlagCb1,
     Via6522::kFlagCb2, 4, 0x02, Via6522::kOrb, Via6522::kDdrb, false},
};

uint8_t readPort(Via6522& via, const Side& side, Cycle at, uint8_t pins) {
  return side.isA ? via.read(side.data, at, pins, 0x00) : via.read(side.data, at, 0x00, pins);
}

// C1's active edge is chosen by the side's PCR bit 0: 0 falling, 1 rising. A repeated level is
// no edge.
TEST(Via6522Lines, C1FlagsOnTheChosenEdge) {
  struct Case {
    bool rising;
    std::vector<bool> levels;  // from the idle high level
    std::vector<bool> flags;   // after each
  };
  const Case cases[] = {
      {false, {false, true, false, false, true}, {true, false, true, false, false}},
      {true, {false, true, true, false, true}, {false, true, false, false, true}},
  };
  for (const Side& side : kSides) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side.name) + (c.rising ? " rising" : " falling"));
      Via6522 via;
      via.write(Via6522::kPcr, static_cast<uint8_t>((c.rising ? 1 : 0) << side.pcrShift), 1);
      Cycle at = 10;
      for (size_t i = 0; i < c.levels.size(); ++i, at += 10) {
        (via.*side.setC1)(c.levels[i], at, 0xFF);
        EXPECT_EQ((ifr(via, at) & side.c1Flag) != 0, c.flags[i]) << "step " << i;
        EXPECT_EQ(ifr(via, at) & ~side.c1Flag, 0) << "step " << i;
        via.write(Via6522::kIfr, 0x7F, at + 1);
      }
    }
  }
}

// With the side's ACR latch bit the input bits read what the pins were at the last active C1
// edge; output bits always read the output register. Until the first edge the inputs read live.
TEST(Via6522Lines, C1EdgeLatchesTheInputBits) {
  for (const Side& side : kSides) {
    SCOPED_TRACE(side.name);
    Via6522 via;
    via.write(side.ddr, 0xF0, 1);
    via.write(side.data, 0xA5, 2);
    via.write(Via6522::kAcr, side.acrLatch, 3);
    EXPECT_EQ(readPort(via, side, 4, 0x3C), 0xAC);  // no edge yet: live
    (via.*side.setC1)(false, 5, 0x3C);              // falling: active
    EXPECT_EQ(readPort(via, side, 6, 0xFF), 0xAC);
    (via.*side.setC1)(true, 7, 0x11);  // rising: not active, nothing latched
    EXPECT_EQ(readPort(via, side, 8, 0x66), 0xAC);
    via.write(side.data, 0x5A, 9);  // output bits still from the register
    EXPECT_EQ(readPort(via, side, 10, 0x00), 0x5C);
    (via.*side.setC1)(false, 11, 0x03);
    EXPECT_EQ(readPort(via, side, 12, 0xFF), 0x53);
    via.write(Via6522::kAcr, 0x00, 13);  // latching off: live again
    EXPECT_EQ(readPort(via, side, 14, 0xFF), 0x5F);
  }

  // Port A's latch serves register 15 as well, and latching one side leaves the other live.
  Via6522 via;
  via.write(Via6522::kAcr, 0x01, 1);
  via.setCa1(false, 2, 0x42);
  via.setCb1(false, 2, 0x42);
  EXPECT_EQ(via.read(Via6522::kOraNh, 3, 0xFF, 0xFF), 0x42);
  EXPECT_EQ(via.read(Via6522::kOrb, 3, 0xFF, 0x99), 0x99);
}

// The board may hand over an edge it found lazily, a few cycles late: the flag and latch are
// still set, and the interrupt shows at once.
TEST(Via6522Lines, LateEdgeStillFlagsAndLatches) {
  Via6522 via;
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagCa1, 1);
  via.write(Via6522::kAcr, 0x01, 2);
  EXPECT_FALSE(via.irq(500));
  via.setCa1(false, 490, 0x37);
  EXPECT_TRUE(via.irq(500));
  EXPECT_EQ(via.read(Via6522::kOra, 501, 0xFF, 0xFF), 0x37);
}

// C2 as an input: PCR 000/001 falling, 010/011 rising; the output modes ignore the pin.
TEST(Via6522Lines, C2InputModesFlagOnTheirEdge) {
  struct Case {
    uint8_t mode;
    bool fallingFlags, risingFlags;
  };
  const Case cases[] = {{0, true, false},  {1, true, false},  {2, false, true},  {3, false, true},
                        {4, false, false}, {5, false, false}, {6, false, false}, {7, false, false}};
  for (const Side& side : kSides) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(side.name) + " mode " + std::to_string(c.mode));
      Via6522 via;
      via.write(Via6522::kPcr, static_cast<uint8_t>(c.mode << (side.pcrShift + 1)), 1);
      (via.*side.setC2)(false, 10);
      EXPECT_EQ(ifr(via, 10), c.fallingFlags ? side.c2Flag : 0);
      via.write(Via6522::kIfr, 0x7F, 11);
      (via.*side.setC2)(true, 12);
      EXPECT_EQ(ifr(via, 12), c.risingFlags ? side.c2Flag : 0);
    }
  }
}

// C2 as an output: 110 low, 111 high, the input modes pulled up.
TEST(Via6522Lines, C2ManualOutputLevels) {
  for (const Side& side : kSides) {
    for (uint8_t mode : {0, 1, 2, 3, 6, 7}) {
      Via6522 via;
      via.write(Via6522::kPcr, static_cast<uint8_t>(mode << (side.pcrShift + 1)), 1);
      EXPECT_EQ((via.*side.c2Output)(2), mode != 6) << side.name << " mode " << int{mode};
    }
  }
  Via6522 via;
  via.write(Via6522::kPcr, 0xCE, 5);  // CB2 low, CA2 high
  EXPECT_TRUE(via.ca2Output());
  EXPECT_FALSE(via.cb2Output());
}

// Handshake (100): C2 goes low from the cycle after a data access until an active C1 edge.
// CA2 answers reads and writes of ORA, CB2 only writes of ORB; register 15 is no access.
// Pulse (101): low for the one cycle after the access.
TEST(Via6522Lines, C2HandshakeAndPulse) {
  Via6522 a;
  a.write(Via6522::kPcr, 0x08, 1);
  EXPECT_TRUE(a.ca2Output(2));
  a.read(Via6522::kOraNh, 5, 0, 0);
  EXPECT_TRUE(a.ca2Output(6));
  a.read(Via6522::kOra, 10, 0, 0);
  EXPECT_TRUE(a.ca2Output(10));
  EXPECT_FALSE(a.ca2Output(11));
  EXPECT_FALSE(a.ca2Output(500));
  a.setCa1(false, 600, 0);
  EXPECT_TRUE(a.ca2Output(600));
  a.write(Via6522::kOra, 0, 700);
  EXPECT_FALSE(a.ca2Output(701));

  Via6522 b;
  b.write(Via6522::kPcr, 0x80, 1);
  b.read(Via6522::kOrb, 10, 0, 0);
  EXPECT_TRUE(b.cb2Output(11));
  b.write(Via6522::kOrb, 0, 20);
  EXPECT_FALSE(b.cb2Output(21));
  b.setCb1(false, 30, 0);
  EXPECT_TRUE(b.cb2Output(30));

  for (const Side& side : kSides) {
    Via6522 via;
    via.write(Via6522::kPcr, static_cast<uint8_t>(5 << (side.pcrShift + 1)), 1);
    via.write(side.data, 0, 10);
    EXPECT_TRUE((via.*side.c2Output)(10)) << side.name;
    EXPECT_FALSE((via.*side.c2Output)(11)) << side.name;
    EXPECT_TRUE((via.*side.c2Output)(12)) << side.name;
  }
}

// ---- Lazy queries ----

TEST(Via6522Queries, NextEventIsTheEarliestTimerFlag) {
  Via6522 via;
  EXPECT_EQ(via.nextEvent(0), kNoEvent);
  startT1(via, 100, 0x00);             // flag at w+102
  via.write(Via6522::kIer, 0x7F, kW);  // reported enabled or not
  EXPECT_EQ(via.nextEvent(kW), kW + 102);
  via.write(Via6522::kT2cl, 50, kW + 10);
  via.write(Via6522::kT2ch, 0, kW + 11);  // flag at w+63
  EXPECT_EQ(via.nextEvent(kW + 11), kW + 63);
  EXPECT_EQ(via.nextEvent(kW + 62), kW + 63);
  EXPECT_EQ(via.nextEvent(kW + 63), kW + 102);  // no need to have asked at w+63
  EXPECT_EQ(via.nextEvent(kW + 102), kNoEvent);

  Via6522 freeRun;
  startT1(freeRun, 10, 0x40);  // w+12 + 12m
  EXPECT_EQ(freeRun.nextEvent(5'000'000), Cycle{5'000'008});
  EXPECT_EQ(freeRun.nextEvent(5'000'008), Cycle{5'000'020});

  freeRun.reset(5'000'010);
  EXPECT_EQ(freeRun.nextEvent(5'000'010), kNoEvent);
}

TEST(Via6522Queries, ReadStableUntil) {
  Via6522 via;
  startT1(via, 0x0203, 0x00);  // $0203 in w+1, flag in w+$205
  via.write(Via6522::kDdrb, 0x0F, kW + 1);
  EXPECT_EQ(via.readStableUntil(Via6522::kT1cl, kW + 1), kW + 1);
  EXPECT_EQ(via.readStableUntil(Via6522::kT1ch, kW + 1), kW + 4);
  EXPECT_EQ(via.read(Via6522::kT1ch, kW + 4, 0, 0), 0x02);
  EXPECT_EQ(via.read(Via6522::kT1ch, kW + 5, 0, 0), 0x01);
  EXPECT_EQ(via.readStableUntil(Via6522::kT1ch, kW + 5), kW + 5 + 0xFF);
  EXPECT_EQ(via.readStableUntil(Via6522::kIfr, kW + 5), kW + 0x204);
  for (uint8_t reg : {Via6522::kOrb, Via6522::kOra, Via6522::kDdrb, Via6522::kT1ll, Via6522::kT1lh,
                      Via6522::kSr, Via6522::kAcr, Via6522::kPcr, Via6522::kIer, Via6522::kOraNh}) {
    EXPECT_EQ(via.readStableUntil(reg, kW + 5), kNoEvent) << "register " << int{reg};
  }
  ASSERT_TRUE(via.irq(kW + 0x205));
  EXPECT_EQ(via.readStableUntil(Via6522::kIfr, kW + 0x205), kNoEvent);  // no more flags

  // A flag already set does not change the value when it is set again; timer 2 still does.
  Via6522 both;
  startT1(both, 10, 0x40);
  ASSERT_TRUE(both.irq(kW + 12));
  both.write(Via6522::kT2cl, 100, kW + 13);
  both.write(Via6522::kT2ch, 0, kW + 14);  // flag in w+116
  EXPECT_EQ(both.readStableUntil(Via6522::kIfr, kW + 14), kW + 115);
  EXPECT_EQ(both.readStableUntil(Via6522::kT2ch, kW + 15), kW + 115);  // $0064 down to 0
  both.write(Via6522::kIfr, Via6522::kFlagT1, kW + 20);
  EXPECT_EQ(both.readStableUntil(Via6522::kIfr, kW + 20), kW + 23);

  // Free-running through $FFFF the high byte of a $FFxx latch stays $FF across the reload.
  Via6522 high;
  startT1(high, 0xFF05, 0x40);
  const Cycle underflow = kW + 2 + 0xFF05;
  EXPECT_EQ(high.readStableUntil(Via6522::kT1ch, underflow), underflow + 6);
  EXPECT_EQ(high.readStableUntil(Via6522::kT1ch, underflow - 1), underflow - 1);  // $00 to $FF

  // With PB7 on the port, port B changes at the timer's flags.
  Via6522 pb7;
  startT1(pb7, 10, 0xC0);
  EXPECT_EQ(pb7.readStableUntil(Via6522::kOrb, kW + 1), kW + 11);
}

// ---- Reset and the untimed calls ----

// RES clears the registers but not the counters, latches or SR; an interrupt pending from a
// timer started before does not come.
TEST(Via6522Reset, ClearsRegistersAndKeepsTheCounters) {
  Via6522 via;
  startT1(via, 0x0500, 0xC0);
  via.write(Via6522::kSr, 0x5A, kW + 1);
  via.write(Via6522::kPcr, 0xEE, kW + 2);
  via.write(Via6522::kDdra, 0xFF, kW + 3);
  via.write(Via6522::kOra, 0x12, kW + 4);
  via.write(Via6522::kT2cl, 9, kW + 5);
  via.write(Via6522::kT2ch, 0, kW + 6);
  via.reset(kW + 10);  // T1 shows $0500 - 9 here
  for (uint8_t reg : {Via6522::kOrb, Via6522::kOra, Via6522::kDdrb, Via6522::kDdra, Via6522::kAcr,
                      Via6522::kPcr, Via6522::kIfr}) {
    EXPECT_EQ(via.read(reg, kW + 11, 0x00, 0x00), 0) << "register " << int{reg};
  }
  EXPECT_EQ(via.read(Via6522::kIer, kW + 11, 0, 0), 0x80);
  EXPECT_EQ(via.read(Via6522::kSr, kW + 11, 0, 0), 0x5A);
  EXPECT_EQ(via.read(Via6522::kT1lh, kW + 11, 0, 0), 0x05);
  EXPECT_EQ(t1(via, kW + 11), 0x0500 - 10);
  EXPECT_EQ(via.nextEvent(kW + 11), kNoEvent);
  via.write(Via6522::kIer, 0xFF, kW + 12);
  EXPECT_FALSE(via.irq(kW + 0x10000));
  EXPECT_TRUE(via.cb2Output() && via.ca2Output());
}

// The DOS model does not keep cycles: its reads are peeks and its writes act at the chip's last
// known cycle.
TEST(Via6522Untimed, PeeksAndWritesAtTheLastKnownCycle) {
  Via6522 via;
  via.reset();
  via.write(Via6522::kDdrb, 0x1A);
  via.write(Via6522::kOrb, 0x02);
  EXPECT_EQ(via.peek(Via6522::kOrb, 0xF0, 0x0F), 0x07);  // (pins B & ~DDRB) | (ORB & DDRB)
  EXPECT_EQ(via.peek(Via6522::kOra, 0xF0, 0x0F), 0xF0);
  EXPECT_EQ(via.portBDriven(), 0x02);

  // A peek clears nothing.
  via.write(Via6522::kIer, 0xFF);
  via.setCa1(false, 2000, 0);
  startT1(via, 0, 0x00);  // flags at w+2 (before cycle 2000 is seen)
  ASSERT_TRUE(via.irq(2000));
  for (uint8_t reg : {Via6522::kOra, Via6522::kT1cl, Via6522::kIfr}) via.peek(reg, 0, 0);
  EXPECT_EQ(via.peek(Via6522::kIfr, 0, 0), 0x80 | Via6522::kFlagT1 | Via6522::kFlagCa1);

  via.write(Via6522::kT1cl, 5);
  via.write(Via6522::kT1ch, 0);  // at cycle 2000
  EXPECT_EQ(via.peek(Via6522::kIfr, 0, 0), 0x80 | Via6522::kFlagCa1);
  EXPECT_EQ(via.nextEvent(2000), Cycle{2007});
}

// ---- Against a cycle-stepped timer 1 ----

// Timer 1 as the data sheet describes it, one cycle at a time: the closed forms of the chip must
// agree with it at any cycle, whatever was written when.
struct SteppedTimer1 {
  uint16_t counter = 0xFFFF, latch = 0;
  bool freeRun = false, armed = false, flag = false, pb7 = true;
  bool loading = false;      // T1C-H written: the latch shows next cycle
  bool underflowed = false;  // the counter just passed from 0 to $FFFF

  // From one cycle to the next; true when the flag sets.
  bool step() {
    bool wasUnderflow = underflowed;
    underflowed = false;
    if (loading) {
      loading = false;
      counter = latch;
      return false;
    }
    if (wasUnderflow && freeRun) {
      counter = latch;
      return false;
    }
    if (--counter != 0xFFFF) return false;
    underflowed = true;
    if (freeRun) {
      pb7 = !pb7;
    } else if (armed) {
      armed = false;
      pb7 = true;
    } else {
      return false;
    }
    flag = true;
    return true;
  }

  void write(uint8_t reg, uint8_t value) {
    switch (reg) {
      case Via6522::kT1cl:
      case Via6522::kT1ll:
        latch = static_cast<uint16_t>((latch & 0xFF00) | value);
        break;
      case Via6522::kT1lh:
        latch = static_cast<uint16_t>((latch & 0x00FF) | value << 8);
        flag = false;
        break;
      case Via6522::kT1ch:
        latch = static_cast<uint16_t>((latch & 0x00FF) | value << 8);
        flag = false;
        loading = armed = true;
        pb7 = false;
        break;
      case Via6522::kAcr:
        freeRun = (value & 0x40) != 0;
        break;
      case Via6522::kIfr:
        if (value & Via6522::kFlagT1) flag = false;
        break;
    }
  }

  Cycle nextFlag(Cycle now) const {
    if (!freeRun && !armed) return kNoEvent;
    SteppedTimer1 ahead = *this;
    for (Cycle at = now + 1; at < now + 0x20000; ++at) {
      if (ahead.step()) return at;
    }
    return kNoEvent;
  }

  Cycle highStableUntil(Cycle now) const {
    SteppedTimer1 ahead = *this;
    for (Cycle at = now;; ++at) {
      ahead.step();
      if ((ahead.counter >> 8) != (counter >> 8)) return at;
    }
  }
};

TEST(Via6522Timer1, AgreesWithACycleSteppedTimerUnderRandomWrites) {
  std::mt19937 rng(1541);
  auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  SteppedTimer1 ref;
  Via6522 via;
  via.write(Via6522::kAcr, 0x80, 0);
  ref.write(Via6522::kAcr, 0x80);
  via.write(Via6522::kIer, 0x80 | Via6522::kFlagT1, 0);
  Cycle now = 0;
  for (int op = 0; op < 3000; ++op) {
    uint32_t gapKind = below(100);
    Cycle gap = gapKind < 70 ? 1 + below(20) : gapKind < 98 ? 1 + below(600) : 1 + below(1'500'000);
    for (Cycle i = 0; i < gap; ++i) ref.step();
    now += gap;

    SCOPED_TRACE("operation " + std::to_string(op) + " at cycle " + std::to_string(now));
    const uint8_t flags = ifr(via, now);
    ASSERT_EQ((flags & Via6522::kFlagT1) != 0, ref.flag);
    ASSERT_EQ(via.irq(now), ref.flag);
    ASSERT_EQ(via.read(Via6522::kT1ch, now, 0, 0), ref.counter >> 8);
    ASSERT_EQ(via.peek(Via6522::kT1cl, 0, 0), ref.counter & 0xFF);  // a peek, no clearing
    ASSERT_EQ((via.portBOutput(now) & 0x80) != 0, ref.pb7);
    ASSERT_EQ(via.readStableUntil(Via6522::kT1ch, now), ref.highStableUntil(now));
    const Cycle next = ref.nextFlag(now);
    ASSERT_EQ(via.nextEvent(now), next);
    ASSERT_EQ(via.readStableUntil(Via6522::kIfr, now),
              ref.flag || next == kNoEvent ? kNoEvent : next - 1);

    // Mostly small latches so that many periods pass; now and then a $FFxx one.
    uint32_t high = below(20) == 0 ? 0xFF : below(4) == 0 ? 1 : 0;
    // The written value is drawn once and given to both.
    const uint8_t low = static_cast<uint8_t>(below(64));
    switch (below(7)) {
      case 0:
        via.write(Via6522::kT1cl, low, now);
        ref.write(Via6522::kT1cl, low);
        break;
      case 1:
        via.write(Via6522::kT1ll, low, now);
        ref.write(Via6522::kT1ll, low);
        break;
      case 2:
        via.write(Via6522::kT1lh, static_cast<uint8_t>(high), now);
        ref.write(Via6522::kT1lh, static_cast<uint8_t>(high));
        break;
      case 3:
        via.write(Via6522::kT1ch, static_cast<uint8_t>(high), now);
        ref.write(Via6522::kT1ch, static_cast<uint8_t>(high));
        break;
      case 4: {
        const uint8_t acr = below(2) ? 0xC0 : 0x80;
        via.write(Via6522::kAcr, acr, now);
        ref.write(Via6522::kAcr, acr);
        break;
      }
      case 5:
        via.write(Via6522::kIfr, Via6522::kFlagT1, now);
        ref.write(Via6522::kIfr, Via6522::kFlagT1);
        break;
      default:
        via.read(Via6522::kT1cl, now, 0, 0);
        ref.flag = false;
        break;
    }
  }
}

}  // namespace
