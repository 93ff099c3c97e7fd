// MOS 6522 VIA: two ports with latching and handshake lines, two timers, the interrupt flag and
// enable registers. Nothing ticks: every timer keeps the cycle of an underflow it counts towards,
// and the state at any later cycle is a closed form of it, so a caller may jump millions of cycles
// between two accesses at no cost. The shift register is storage only (its shift modes do not
// run), and timer 2 holds its count in pulse-counting mode (PB6 pulses are not counted).
//
// Time is the drive clock in cycles (1 MHz, one phi2 cycle each). Timed calls take the cycle of
// the access; events due at that cycle (a timer setting its flag) happen before the access does.
// The untimed calls read and write at the last cycle the chip was told about, for a drive model
// that does not keep cycles.
#pragma once

#include <cstdint>

namespace sim {

namespace via {

using Cycle = uint64_t;
inline constexpr Cycle kNoEvent = ~Cycle{0};

// One side of the chip: output register, data direction, input latch and the two control lines
// (CA1/CA2 or CB1/CB2). The side's PCR nibble and ACR latch bit are handed in by the chip.
class Port {
 public:
  void reset();  // registers, latch and handshake state; the line levels belong to the outside

  uint8_t out() const { return out_; }
  uint8_t ddr() const { return ddr_; }
  void setOut(uint8_t value) { out_ = value; }
  void setDdr(uint8_t value) { ddr_ = value; }

  // Input bits from the pins, or from the latch once an active C1 edge has captured them.
  uint8_t read(uint8_t pins) const;
  // The pins as the chip drives them: output bits from the register, input bits pulled up.
  uint8_t output() const { return static_cast<uint8_t>((out_ & ddr_) | ~ddr_); }

  void setControl(uint8_t nibble);  // this side's half of the PCR
  void setLatching(bool on);        // this side's ACR latch bit

  // C2 in an input mode whose flag a data access leaves alone.
  bool c2Independent() const { return c2Mode() == 1 || c2Mode() == 3; }

  // Each returns true on the active edge, which sets the side's flag.
  bool setC1(bool level, Cycle at, uint8_t pins);
  bool setC2(bool level);

  // A data-register access that moves C2 in the handshake and pulse output modes.
  void dataAccess(Cycle at);
  bool c2Output(Cycle now) const;

 private:
  uint8_t c2Mode() const { return control_ >> 1; }

  uint8_t out_ = 0, ddr_ = 0, latch_ = 0, control_ = 0;
  bool latching_ = false;
  bool latched_ = false;        // the latch holds an edge's pins (until then inputs read live)
  bool c1_ = true, c2_ = true;  // input levels last seen; the lines idle pulled up
  Cycle accessAt_ = kNoEvent;   // last data access in a handshake or pulse mode
  Cycle releaseAt_ = kNoEvent;  // last active C1 edge (ends a handshake)
};

// Timer 1: a 16-bit down-counter and latch, one-shot or free-running, with the PB7 flip-flop.
// Kept as the cycle of an underflow (the counter showing $FFFF after 0) from which the count
// runs on in closed form, and the next underflow that sets the flag; counter, flag and PB7 at
// any later cycle follow from those two.
class Timer1 {
 public:
  uint16_t latch() const { return latch_; }
  void setLatchLow(uint8_t value, Cycle now) {
    setLatch(static_cast<uint16_t>((latch_ & 0xFF00) | value), now);
  }
  void setLatchHigh(uint8_t value, Cycle now) {
    setLatch(static_cast<uint16_t>((latch_ & 0x00FF) | (value << 8)), now);
  }
  void start(Cycle now);  // counter from the latch, shown from the next cycle
  void setFreeRun(bool on, Cycle now);
  void disarm();

  uint16_t counter(Cycle at) const;
  bool pb7(Cycle at) const;
  // Brings the timer to cycle `to`; true when it set its flag since the last call.
  bool advance(Cycle to);
  bool firesBy(Cycle to) const { return to >= next_; }
  Cycle nextFlag(Cycle now) const;
  Cycle highByteStableUntil(Cycle now) const;

 private:
  uint64_t period() const { return latch_ + uint64_t{2}; }  // N, ..., 0, $FFFF
  Cycle underflowAfter(Cycle at) const;                     // free-running only
  bool isUnderflow(Cycle at) const;                         // free-running only
  void setLatch(uint16_t value, Cycle now);

  uint16_t latch_ = 0;
  Cycle underflow_ = 0;
  Cycle floor_ = 0;  // the counter's first cycle since its last load (earlier ones read as it)
  Cycle next_ = kNoEvent;
  bool freeRun_ = false;
  bool armed_ = false;  // a one-shot run that has not timed out yet
  bool pb7_ = true;     // as of the last flag
};

// Timer 2 as an interval timer (one interrupt per start); in pulse-counting mode the counter holds.
class Timer2 {
 public:
  void setLatchLow(uint8_t value) { latchLow_ = value; }
  void start(uint8_t high, Cycle now);
  void setPulseCounting(bool on, Cycle now);
  void disarm() { armed_ = false; }

  bool counting() const { return !pulseCounting_; }
  uint16_t counter(Cycle at) const;
  bool advance(Cycle to);
  bool firesBy(Cycle to) const { return counting() && armed_ && to >= underflow_; }
  Cycle nextFlag(Cycle now) const;
  Cycle highByteStableUntil(Cycle now) const;

 private:
  uint8_t latchLow_ = 0;
  uint16_t held_ = 0;  // the counter while pulse counting
  Cycle underflow_ = 0, floor_ = 0;
  bool pulseCounting_ = false;
  bool armed_ = false;
};

}  // namespace via

class Via6522 {
 public:
  using Cycle = via::Cycle;
  static constexpr Cycle kNoEvent = via::kNoEvent;

  enum Register : uint8_t {
    kOrb = 0,
    kOra = 1,
    kDdrb = 2,
    kDdra = 3,
    kT1cl = 4,
    kT1ch = 5,
    kT1ll = 6,
    kT1lh = 7,
    kT2cl = 8,
    kT2ch = 9,
    kSr = 10,
    kAcr = 11,
    kPcr = 12,
    kIfr = 13,
    kIer = 14,
    kOraNh = 15
  };

  // IFR and IER bits.
  enum Flag : uint8_t {
    kFlagCa2 = 0x01,
    kFlagCa1 = 0x02,
    kFlagSr = 0x04,
    kFlagCb2 = 0x08,
    kFlagCb1 = 0x10,
    kFlagT2 = 0x20,
    kFlagT1 = 0x40,
    kFlagIrq = 0x80
  };

  // Untimed: at the last cycle the chip was told about. peek() reads a register as the CPU would
  // see it, without the side effects of a read (no flag cleared, no handshake).
  void reset();
  uint8_t peek(uint8_t reg, uint8_t pinsA, uint8_t pinsB) const;
  void write(uint8_t reg, uint8_t value);

  // The RES pin: ports, DDRs, ACR, PCR, IFR and IER become 0. Counters, latches and SR keep
  // their values, and no timer sets a flag again until it is started.
  void reset(Cycle now);
  // A CPU access in cycle `now`, with the chip's side effects (flag clearing, handshakes).
  uint8_t read(uint8_t reg, Cycle now, uint8_t pinsA, uint8_t pinsB);
  void write(uint8_t reg, uint8_t value, Cycle now);

  // Control-line inputs. An edge may arrive a little after the cycle it happened in; its flag is
  // then set at once (a flag is sticky, so an irq() from `at` on sees it).
  void setCa1(bool level, Cycle at, uint8_t pinsA);
  void setCb1(bool level, Cycle at, uint8_t pinsB);
  void setCa2(bool level, Cycle at);  // counts only in CA2's input modes
  void setCb2(bool level, Cycle at);  // counts only in CB2's input modes

  bool irq(Cycle now);  // the IRQ output: some flag set that IER enables
  // Earliest cycle after `now` at which a timer sets its flag (enabled or not), else kNoEvent.
  // PB7 changes only at those cycles too.
  Cycle nextEvent(Cycle now) const;
  // Last cycle up to which read(reg) gives what it gives at `now`, if nothing is written and no
  // line or pin changes.
  Cycle readStableUntil(uint8_t reg, Cycle now) const;

  uint8_t ora() const { return a_.out(); }
  uint8_t orb() const { return b_.out(); }
  uint8_t ddra() const { return a_.ddr(); }
  uint8_t ddrb() const { return b_.ddr(); }
  // Port B bits driven as outputs (1 where the output register holds 1 on an output bit).
  uint8_t portBDriven() const { return orb() & ddrb(); }
  // The pins as the chip drives them (input bits pulled up); PB7 from timer 1 under ACR bit 7.
  uint8_t portAOutput() const { return a_.output(); }
  uint8_t portBOutput() const { return portBOutput(now_); }
  uint8_t portBOutput(Cycle now) const;
  // The CA2/CB2 pins: the output modes' levels, high (pulled up) in the input modes.
  bool ca2Output() const { return a_.c2Output(now_); }
  bool cb2Output() const { return b_.c2Output(now_); }
  bool ca2Output(Cycle now) const { return a_.c2Output(now); }
  bool cb2Output(Cycle now) const { return b_.c2Output(now); }

 private:
  void advance(Cycle now);
  uint8_t flagsAt(Cycle now) const;
  uint8_t independentC2Flags() const;
  uint8_t valueAt(uint8_t reg, Cycle now, uint8_t pinsA, uint8_t pinsB) const;
  void writeAcr(uint8_t value, Cycle now);
  void writePcr(uint8_t value);
  void writeIer(uint8_t value);

  via::Port a_, b_;
  via::Timer1 t1_;
  via::Timer2 t2_;
  uint8_t sr_ = 0, acr_ = 0, pcr_ = 0;
  uint8_t ifr_ = 0, ier_ = 0;  // bits 0-6; bit 7 of either is computed on reading
  Cycle now_ = 0;              // the latest cycle of a timed call
};

}  // namespace sim
