#include "sim/chips/via6522.h"

#include <algorithm>

namespace sim {

namespace via {

namespace {

// PCR modes of CA2/CB2 (the three upper bits of a side's nibble).
constexpr uint8_t kC2Handshake = 4;
constexpr uint8_t kC2Pulse = 5;
constexpr uint8_t kC2Low = 6;
constexpr uint8_t kC2High = 7;

bool inputMode(uint8_t mode) {
  return mode < kC2Handshake;
}
bool risingEdge(uint8_t mode) {
  return (mode & 2) != 0;
}

}  // namespace

// ---- Port ----

void Port::reset() {
  out_ = ddr_ = 0;
  control_ = 0;
  latching_ = latched_ = false;
  accessAt_ = releaseAt_ = kNoEvent;
}

uint8_t Port::read(uint8_t pins) const {
  uint8_t in = latched_ ? latch_ : pins;
  return static_cast<uint8_t>((in & ~ddr_) | (out_ & ddr_));
}

void Port::setControl(uint8_t nibble) {
  // A new C2 mode starts from the idle (high) output, not from an access made in another mode.
  if ((nibble >> 1) != c2Mode()) accessAt_ = releaseAt_ = kNoEvent;
  control_ = nibble & 0x0F;
}

void Port::setLatching(bool on) {
  // Switching latching on or off leaves the inputs live until the next edge captures them.
  if (on != latching_) latched_ = false;
  latching_ = on;
}

bool Port::setC1(bool level, Cycle at, uint8_t pins) {
  bool edge = level != c1_ && level == ((control_ & 1) != 0);
  c1_ = level;
  if (!edge) return false;
  if (latching_) {
    latch_ = pins;
    latched_ = true;
  }
  releaseAt_ = at;
  return true;
}

bool Port::setC2(bool level) {
  bool edge = level != c2_ && inputMode(c2Mode()) && level == risingEdge(c2Mode());
  c2_ = level;
  return edge;
}

void Port::dataAccess(Cycle at) {
  if (c2Mode() == kC2Handshake || c2Mode() == kC2Pulse) accessAt_ = at;
}

bool Port::c2Output(Cycle now) const {
  switch (c2Mode()) {
    case kC2Handshake: {
      // Low from the cycle after the access until an active C1 edge after it.
      bool accessed = accessAt_ != kNoEvent && now > accessAt_;
      bool released = releaseAt_ != kNoEvent && releaseAt_ > accessAt_ && releaseAt_ <= now;
      return !accessed || released;
    }
    case kC2Pulse:
      return accessAt_ == kNoEvent || now != accessAt_ + 1;
    case kC2Low:
      return false;
    case kC2High:
      return true;
    default:
      return true;  // an input, pulled up
  }
}

// ---- Timer 1 ----

uint16_t Timer1::counter(Cycle at) const {
  at = std::max(at, floor_);
  // One-shot runs on through $FFFF; modulo 2^16 that is the same difference.
  if (!freeRun_ || at <= underflow_) return static_cast<uint16_t>(underflow_ - 1 - at);
  // Free-running: from the cycle after an underflow the counter shows N, ..., 0, $FFFF again.
  return static_cast<uint16_t>(latch_ - (at - underflow_ - 1) % period());
}

Cycle Timer1::underflowAfter(Cycle at) const {
  if (at < underflow_) return underflow_;
  return underflow_ + ((at - underflow_) / period() + 1) * period();
}

bool Timer1::isUnderflow(Cycle at) const {
  return at >= underflow_ && (at - underflow_) % period() == 0;
}

void Timer1::start(Cycle now) {
  // Written in cycle w with latch N: N in w+1, 0 in w+1+N, $FFFF (and the flag) in w+2+N.
  underflow_ = now + 2 + latch_;
  floor_ = now + 1;
  armed_ = true;
  pb7_ = false;
  next_ = underflow_;
}

void Timer1::setLatch(uint16_t value, Cycle now) {
  // A new latch is used from the next reload on: the run in progress ends with the old period,
  // so its underflow becomes the reference for the periods of the new latch.
  if (freeRun_ && now > underflow_) underflow_ = underflowAfter(now - 1);
  latch_ = value;
  if (freeRun_) next_ = underflowAfter(now);
}

void Timer1::setFreeRun(bool on, Cycle now) {
  if (on == freeRun_) return;
  uint16_t value = counter(now);
  // A one-shot counter showing $FFFF after its time-out has just underflowed, and reloads in
  // the next cycle once free-running (a latch of $FFFF just loaded has not).
  bool justUnderflowed = on && value == 0xFFFF && now >= underflow_;
  underflow_ = justUnderflowed ? now : now + value + 1;
  floor_ = now;
  freeRun_ = on;
  next_ = on ? underflowAfter(now) : (armed_ ? underflow_ : kNoEvent);
}

void Timer1::disarm() {
  armed_ = false;
  if (!freeRun_) next_ = kNoEvent;
}

bool Timer1::pb7(Cycle at) const {
  if (at < next_) return pb7_;
  if (!freeRun_) return true;  // a one-shot run's time-out
  uint64_t toggles = (at - next_) / period() + 1;
  return pb7_ != ((toggles & 1) != 0);
}

bool Timer1::advance(Cycle to) {
  if (to < next_) return false;
  if (freeRun_) {
    uint64_t flags = (to - next_) / period() + 1;
    if (flags & 1) pb7_ = !pb7_;
    next_ += flags * period();
  } else {
    armed_ = false;
    pb7_ = true;
    next_ = kNoEvent;
  }
  return true;
}

Cycle Timer1::nextFlag(Cycle now) const {
  if (now < next_) return next_;
  return freeRun_ ? underflowAfter(now) : kNoEvent;
}

Cycle Timer1::highByteStableUntil(Cycle now) const {
  Cycle at = std::max(now, floor_);
  if (freeRun_ && isUnderflow(at)) {
    // $FFFF reloads to N next cycle: the high byte stays only if N is $FFxx, until N's $FF00.
    return (latch_ >> 8) == 0xFF ? at + 1 + (latch_ & 0xFF) : at;
  }
  // Otherwise the high byte changes when the low byte passes from $00 to $FF.
  return at + (counter(at) & 0xFF);
}

// ---- Timer 2 ----

void Timer2::start(uint8_t high, Cycle now) {
  uint16_t value = static_cast<uint16_t>((high << 8) | latchLow_);
  armed_ = true;
  if (pulseCounting_) {
    held_ = value;
  } else {
    underflow_ = now + 2 + value;  // the same timing as timer 1
    floor_ = now + 1;
  }
}

void Timer2::setPulseCounting(bool on, Cycle now) {
  if (on == pulseCounting_) return;
  if (on) {
    held_ = counter(now);
  } else {
    underflow_ = now + held_ + 1;
    floor_ = now;
  }
  pulseCounting_ = on;
}

uint16_t Timer2::counter(Cycle at) const {
  if (pulseCounting_) return held_;
  return static_cast<uint16_t>(underflow_ - 1 - std::max(at, floor_));
}

bool Timer2::advance(Cycle to) {
  if (!firesBy(to)) return false;
  armed_ = false;
  return true;
}

Cycle Timer2::nextFlag(Cycle now) const {
  return counting() && armed_ && underflow_ > now ? underflow_ : kNoEvent;
}

Cycle Timer2::highByteStableUntil(Cycle now) const {
  if (pulseCounting_) return kNoEvent;
  Cycle at = std::max(now, floor_);
  return at + (counter(at) & 0xFF);
}

}  // namespace via

namespace {

// Flags an access clears, by register. The C2 flags stay when their line is an independent
// interrupt input (see independentC2Flags).
constexpr uint8_t kB = Via6522::kFlagCb1 | Via6522::kFlagCb2;
constexpr uint8_t kA = Via6522::kFlagCa1 | Via6522::kFlagCa2;
constexpr uint8_t kT1 = Via6522::kFlagT1;
constexpr uint8_t kT2 = Via6522::kFlagT2;
constexpr uint8_t kSr = Via6522::kFlagSr;
constexpr uint8_t kReadClears[16] = {kB, kA, 0, 0, kT1, 0, 0, 0, kT2, 0, kSr, 0, 0, 0, 0, 0};
constexpr uint8_t kWriteClears[16] = {kB, kA, 0, 0, 0, kT1, 0, kT1, 0, kT2, kSr, 0, 0, 0, 0, 0};

constexpr uint8_t kAcrLatchA = 0x01;
constexpr uint8_t kAcrLatchB = 0x02;
constexpr uint8_t kAcrT2PulseCounting = 0x20;
constexpr uint8_t kAcrT1FreeRun = 0x40;
constexpr uint8_t kAcrT1Pb7 = 0x80;

// The cycle before an event, or no end when there is no event.
Via6522::Cycle lastBefore(Via6522::Cycle event) {
  return event == Via6522::kNoEvent ? Via6522::kNoEvent : event - 1;
}

}  // namespace

// ---- Untimed access ----

void Via6522::reset() {
  reset(now_);
}

uint8_t Via6522::peek(uint8_t reg, uint8_t pinsA, uint8_t pinsB) const {
  return valueAt(reg & 0x0F, now_, pinsA, pinsB);
}

void Via6522::write(uint8_t reg, uint8_t value) {
  write(reg, value, now_);
}

// ---- Timed access ----

void Via6522::advance(Cycle now) {
  if (now < now_) return;  // a late edge: what happened since is already accounted for
  if (t1_.advance(now)) ifr_ |= kFlagT1;
  if (t2_.advance(now)) ifr_ |= kFlagT2;
  now_ = now;
}

void Via6522::reset(Cycle now) {
  advance(now);
  a_.reset();
  b_.reset();
  writeAcr(0, now);
  writePcr(0);
  ifr_ = ier_ = 0;
  t1_.disarm();
  t2_.disarm();
}

uint8_t Via6522::read(uint8_t reg, Cycle now, uint8_t pinsA, uint8_t pinsB) {
  reg &= 0x0F;
  advance(now);
  uint8_t value = valueAt(reg, now, pinsA, pinsB);
  ifr_ &= static_cast<uint8_t>(~(kReadClears[reg] & ~independentC2Flags()));
  if (reg == kOra) a_.dataAccess(now);  // CA2 answers reads; CB2 only writes
  return value;
}

void Via6522::write(uint8_t reg, uint8_t value, Cycle now) {
  reg &= 0x0F;
  advance(now);
  ifr_ &= static_cast<uint8_t>(~(kWriteClears[reg] & ~independentC2Flags()));
  switch (reg) {
    case kOrb:
      b_.setOut(value);
      b_.dataAccess(now);
      break;
    case kOra:
      a_.setOut(value);
      a_.dataAccess(now);
      break;
    case kDdrb:
      b_.setDdr(value);
      break;
    case kDdra:
      a_.setDdr(value);
      break;
    case kT1cl:
    case kT1ll:
      t1_.setLatchLow(value, now);
      break;
    case kT1ch:
      t1_.setLatchHigh(value, now);
      t1_.start(now);
      break;
    case kT1lh:
      t1_.setLatchHigh(value, now);
      break;
    case kT2cl:
      t2_.setLatchLow(value);
      break;
    case kT2ch:
      t2_.start(value, now);
      break;
    case kSr:
      sr_ = value;
      break;
    case kAcr:
      writeAcr(value, now);
      break;
    case kPcr:
      writePcr(value);
      break;
    case kIfr:
      ifr_ &= static_cast<uint8_t>(~value);
      break;
    case kIer:
      writeIer(value);
      break;
    case kOraNh:
      a_.setOut(value);
      break;
  }
}

void Via6522::writeAcr(uint8_t value, Cycle now) {
  acr_ = value;
  t1_.setFreeRun((value & kAcrT1FreeRun) != 0, now);
  t2_.setPulseCounting((value & kAcrT2PulseCounting) != 0, now);
  a_.setLatching((value & kAcrLatchA) != 0);
  b_.setLatching((value & kAcrLatchB) != 0);
}

void Via6522::writePcr(uint8_t value) {
  pcr_ = value;
  a_.setControl(value & 0x0F);
  b_.setControl(value >> 4);
}

void Via6522::writeIer(uint8_t value) {
  uint8_t bits = value & 0x7F;
  ier_ = (value & 0x80) ? (ier_ | bits) : (ier_ & ~bits);
}

uint8_t Via6522::independentC2Flags() const {
  return static_cast<uint8_t>((a_.c2Independent() ? kFlagCa2 : 0) |
                              (b_.c2Independent() ? kFlagCb2 : 0));
}

// ---- Control lines ----

void Via6522::setCa1(bool level, Cycle at, uint8_t pinsA) {
  advance(at);
  if (a_.setC1(level, at, pinsA)) ifr_ |= kFlagCa1;
}

void Via6522::setCb1(bool level, Cycle at, uint8_t pinsB) {
  advance(at);
  if (b_.setC1(level, at, pinsB)) ifr_ |= kFlagCb1;
}

void Via6522::setCa2(bool level, Cycle at) {
  advance(at);
  if (a_.setC2(level)) ifr_ |= kFlagCa2;
}

void Via6522::setCb2(bool level, Cycle at) {
  advance(at);
  if (b_.setC2(level)) ifr_ |= kFlagCb2;
}

// ---- Queries ----

bool Via6522::irq(Cycle now) {
  advance(now);
  return (ifr_ & ier_ & 0x7F) != 0;
}

uint8_t Via6522::flagsAt(Cycle now) const {
  uint8_t flags = ifr_;
  if (now > now_) {
    if (t1_.firesBy(now)) flags |= kFlagT1;
    if (t2_.firesBy(now)) flags |= kFlagT2;
  }
  return flags;
}

Via6522::Cycle Via6522::nextEvent(Cycle now) const {
  return std::min(t1_.nextFlag(now), t2_.nextFlag(now));
}

Via6522::Cycle Via6522::readStableUntil(uint8_t reg, Cycle now) const {
  switch (reg & 0x0F) {
    case kOrb:
      return (acr_ & kAcrT1Pb7) ? lastBefore(t1_.nextFlag(now)) : kNoEvent;
    case kT1cl:
      return now;
    case kT1ch:
      return t1_.highByteStableUntil(now);
    case kT2cl:
      return t2_.counting() ? now : kNoEvent;
    case kT2ch:
      return t2_.highByteStableUntil(now);
    case kIfr: {
      // Only a flag that is still clear changes the value when its timer comes round.
      uint8_t flags = flagsAt(now);
      Cycle until = kNoEvent;
      if (!(flags & kFlagT1)) until = std::min(until, lastBefore(t1_.nextFlag(now)));
      if (!(flags & kFlagT2)) until = std::min(until, lastBefore(t2_.nextFlag(now)));
      return until;
    }
    default:
      return kNoEvent;
  }
}

uint8_t Via6522::portBOutput(Cycle now) const {
  uint8_t pins = b_.output();
  if (!(acr_ & kAcrT1Pb7)) return pins;
  return static_cast<uint8_t>((pins & 0x7F) | (t1_.pb7(now) ? 0x80 : 0));
}

uint8_t Via6522::valueAt(uint8_t reg, Cycle now, uint8_t pinsA, uint8_t pinsB) const {
  switch (reg) {
    case kOrb: {
      uint8_t value = b_.read(pinsB);
      if (!(acr_ & kAcrT1Pb7)) return value;
      return static_cast<uint8_t>((value & 0x7F) | (t1_.pb7(now) ? 0x80 : 0));
    }
    case kOra:
    case kOraNh:
      return a_.read(pinsA);
    case kDdrb:
      return b_.ddr();
    case kDdra:
      return a_.ddr();
    case kT1cl:
      return static_cast<uint8_t>(t1_.counter(now));
    case kT1ch:
      return static_cast<uint8_t>(t1_.counter(now) >> 8);
    case kT1ll:
      return static_cast<uint8_t>(t1_.latch());
    case kT1lh:
      return static_cast<uint8_t>(t1_.latch() >> 8);
    case kT2cl:
      return static_cast<uint8_t>(t2_.counter(now));
    case kT2ch:
      return static_cast<uint8_t>(t2_.counter(now) >> 8);
    case kSr:
      return sr_;
    case kAcr:
      return acr_;
    case kPcr:
      return pcr_;
    case kIfr: {
      uint8_t flags = flagsAt(now);
      return static_cast<uint8_t>(flags | ((flags & ier_ & 0x7F) ? kFlagIrq : 0));
    }
    default:  // kIer
      return static_cast<uint8_t>(ier_ | 0x80);
  }
}

}  // namespace sim
