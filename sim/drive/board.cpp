#include "sim/drive/board.h"

#include <algorithm>

namespace sim {

namespace {

// Serial port (VIA 1 port B) bits.
constexpr uint8_t kDataIn = 0x01, kClkIn = 0x04, kAtnIn = 0x80;

// Registers the board watches.
constexpr uint8_t kRegOrb = 0, kRegOra = 1, kRegDdrb = 2, kRegIfr = 13, kRegOraNh = 15;
constexpr uint8_t kRegPcr = 12;
constexpr uint8_t kSenseBits = 0x90;  // SYNC and write protect come from the mechanism

}  // namespace

// Every call is one cycle of the running instruction, so the call count gives the access time.
class DriveBoard::CpuBus : public Cpu6502Bus {
 public:
  explicit CpuBus(DriveBoard& board) : b_(board) {}
  Cycle start = 0;
  int access = 0;

  uint8_t read(uint16_t address) override { return b_.read(address, start + access++); }
  void write(uint16_t address, uint8_t value) override {
    b_.write(address, value, start + access++);
  }

 private:
  DriveBoard& b_;
};

DriveBoard::DriveBoard(SerialBus& bus, DiskImage& disk, std::vector<uint8_t> rom,
                       DriveFaults faults, const SurfaceOptions& surface, const G64Image* g64)
    : bus_(bus),
      rom_(std::move(rom)),
      faults_(faults),
      mech_(std::make_unique<DiskMechanism>(
          disk,
          g64 ? DiskSurface::fromG64(*g64, surface.seed)
              : DiskSurface::fromImage(disk, surface.seed),
          Spindle(swingingSpeed(surface.seed, surface.rpm, surface.wobble)))),
      cpuBus_(std::make_unique<CpuBus>(*this)),
      cpu_(std::make_unique<Cpu6502>(*cpuBus_)) {
  if (!rom_.empty()) rom_.resize(kDriveRomSize, 0xFF);
  // CA1 follows ATN in (1 while ATN is low) from the start, so that its first edge is real.
  via1_.setCa1(atnPulled(), 0, 0xFF);
}

DriveBoard::~DriveBoard() = default;

// ---- The address space ----

uint8_t DriveBoard::read(uint16_t address, Cycle at) {
  if (address & 0x8000) return rom_.empty() ? 0 : rom_[address & 0x3FFF];
  const uint16_t a = address & 0x1FFF;
  if (a < 0x1800) return ram_[a & 0x7FF];
  if (a < 0x1C00) return readSerialPort(a & 0x0F, at);
  return readDiskPort(a & 0x0F, at);
}

// Only a write that changes something ends a waiting loop: a subroutine call pushes the same
// return address round after round.
void DriveBoard::write(uint16_t address, uint8_t value, Cycle at) {
  if ((address & 0x8000) || readTooEarly_) return;
  const uint16_t a = address & 0x1FFF;
  if (a < 0x1800) {
    const uint16_t cell = a & 0x7FF;
    if (ram_[cell] != value) ++writes_;
    ram_[cell] = value;
    if (cell < watchedRam_ && owner_) owner_->ramWritten(cell, value, at);
    return;
  }
  ++writes_;
  irqStale_ = true;
  if (a < 0x1C00) {
    via1_.write(a & 0x0F, value, at);
    // The write reaches the lines at the end of its cycle.
    queueOutput(timeOf(at + 1));
  } else {
    diskPortWritten(a & 0x0F, value, at);
  }
}

uint8_t DriveBoard::readSerialPort(uint8_t reg, Cycle at) {
  if (at > pinsKnownUntil_) {
    readTooEarly_ = true;
    return 0xFF;
  }
  irqStale_ = true;
  if (reg != kRegOrb && reg != kRegOraNh && reg != kRegOra) {
    readsStableUntil_ = std::min(readsStableUntil_, via1_.readStableUntil(reg, at));
  }
  return via1_.read(reg, at, 0xFF, reg == kRegOrb ? serialPins() : 0);
}

uint8_t DriveBoard::readDiskPort(uint8_t reg, Cycle at) {
  irqStale_ = true;
  latchByteReady(at);
  Cycle stable = via2_.readStableUntil(reg, at);
  if (reg == kRegOra || reg == kRegOraNh || reg == kRegIfr) {
    // The latch and the CA1 flag change with the next byte under the head.
    const Cycle next = writeMode_ ? kNoCycle : mech_->nextByteReady(at + 1);
    if (next != kNoCycle) stable = std::min(stable, next - 1);
  } else if (reg == kRegOrb) {
    stable = std::min(stable, mech_->senseStableUntil(at));
  }
  readsStableUntil_ = std::min(readsStableUntil_, stable);
  // Only port B's read looks at its pins: SYNC and write protect.
  const uint8_t sense = reg == kRegOrb ? mech_->sense(at) & kSenseBits : 0;
  return via2_.read(reg, at, 0xFF, sense);
}

void DriveBoard::diskPortWritten(uint8_t reg, uint8_t value, Cycle at) {
  latchByteReady(at);
  via2_.write(reg, value, at);
  if (reg == kRegOrb || reg == kRegDdrb || reg == kRegPcr) controlChanged(at);
}

void DriveBoard::writeDiskPort(uint8_t reg, uint8_t value, Cycle at) {
  irqStale_ = true;
  diskPortWritten(reg, value, std::max(at, controlAt_));
  changedUnderCpu();
}

void DriveBoard::writeSerialPort(uint8_t reg, uint8_t value, Nanos at) {
  irqStale_ = true;
  via1_.write(reg, value, cycleOf(at));
  queueOutput(at);
  resolve(at);
}

// The mechanism follows port B's outputs and CB2; what it will do next is computed anew.
void DriveBoard::controlChanged(Cycle at) {
  controlAt_ = at;
  const bool write = !via2_.cb2Output();
  mech_->setControl(via2_.portBOutput(), write, at);
  if (write && !writeMode_) nextWrite_ = mech_->nextByteReady(at + 1);
  if (!write && writeMode_) latchedUpTo_ = at;
  writeMode_ = write;
  soEnabled_ = via2_.ca2Output();
  nextSo_ = 0;
}

// Read mode: the byte-readies since the last look set CA1's flag and latch port A; only the last
// one can still be seen.
void DriveBoard::latchByteReady(Cycle at) {
  if (writeMode_ || at <= latchedUpTo_) return;
  irqStale_ = true;
  Cycle when = 0;
  uint8_t byte = 0;
  if (mech_->lastByteReady(latchedUpTo_, at, &when, &byte)) {
    via2_.setCa1(false, when, byte);
    via2_.setCa1(true, when, byte);
  }
  latchedUpTo_ = at;
}

// ---- Between instructions ----

void DriveBoard::beforeInstruction() {
  const Cycle now = cycle_;
  if (owner_) owner_->beforeInstruction(now);
  Cpu6502Registers& r = cpu_->regs();
  if (writeMode_) {
    // Each byte cell boundary takes port A's output onto the disk and signals byte-ready.
    while (nextWrite_ <= now) {
      mech_->writeByte(nextWrite_, via2_.portAOutput());
      if (soEnabled_) r.p |= kFlagV;
      nextWrite_ = mech_->nextByteReady(nextWrite_ + 1);
    }
    soSeenAt_ = now;
  } else if (r.p & kFlagV) {
    soSeenAt_ = now;
  } else if (soEnabled_) {
    if (nextSo_ <= soSeenAt_) nextSo_ = mech_->nextByteReady(soSeenAt_ + 1);
    if (nextSo_ <= now) {
      r.p |= kFlagV;
      soSeenAt_ = now;
    }
  }
  // The IRQ line changes only at a timer's event or through an access or edge of a VIA.
  if (irqStale_ || now >= irqRecheckAt_) {
    cpu_->setIrq(via1_.irq(now) || via2_.irq(now));
    irqRecheckAt_ = std::min(via1_.nextEvent(now), via2_.nextEvent(now));
    irqStale_ = false;
  }
}

DriveBoard::Stop DriveBoard::run(Cycle limit, bool stopOnChange) {
  pinsKnownUntil_ = limit;
  while (cycle_ <= limit) {
    beforeInstruction();
    const uint16_t before = cpu_->regs().pc;
    if (before == trap_) return Stop::Trap;
    const Cycle stepStart = cycle_;
    const size_t queued = outputs_.size();
    const Cpu6502::State state = cpu_->state();
    cpuBus_->start = cycle_;
    cpuBus_->access = 0;
    const int cycles = cpu_->step();
    if (readTooEarly_) {
      // Only reads and the writes after them: nothing of the step stays but its RAM reads.
      readTooEarly_ = false;
      cpu_->restore(state);
      break;
    }
    cycle_ += static_cast<Cycle>(cycles);
    if (cpu_->regs().pc < before) skipWaitingLoop(limit, stepStart);
    if (stopOnChange && changedSince(queued)) return Stop::Changed;
  }
  return Stop::Limit;
}

void DriveBoard::startAt(Cycle at) {
  if (at > cycle_) cycle_ = at;
  mark_.valid = false;
}

// The first cycle at which something a waiting loop depends on may have changed. What happened
// during the instruction just run (from `since`) has not been seen yet: it counts as well.
DriveBoard::Cycle DriveBoard::loopHorizon(Cycle limit, Cycle since) const {
  Cycle horizon = std::min(limit, readsStableUntil_);
  if (faults_.vanishAt != kNever) horizon = std::min(horizon, cycleOf(faults_.vanishAt));
  const Cpu6502Registers& r = cpu_->regs();
  if (!(r.p & kFlagI)) {
    horizon = std::min({horizon, via1_.nextEvent(since), via2_.nextEvent(since)});
    if (owner_) horizon = std::min(horizon, owner_->nextEvent());
  }
  if (!(r.p & kFlagV) && soEnabled_) {
    horizon = std::min(horizon, mech_->nextByteReady(soSeenAt_ + 1));
  }
  return horizon;
}

void DriveBoard::skipWaitingLoop(Cycle limit, Cycle stepStart) {
  const Cpu6502Registers& r = cpu_->regs();
  if (mark_.valid && !writeMode_ && mark_.regs == r && writes_ == mark_.writes) {
    const Cycle period = cycle_ - mark_.at;
    const Cycle horizon = loopHorizon(limit, stepStart);
    if (period > 0 && horizon > cycle_) cycle_ += (horizon - cycle_) / period * period;
  }
  mark_ = {true, r, cycle_, writes_};
  readsStableUntil_ = kNoCycle;
}

// ---- Lines ----

uint8_t DriveBoard::pullsFor(uint8_t driven) const {
  return off_ ? 0 : serialPulls(driven, atnPulled());
}

// The serial port's inputs as the CPU sees them: the lines as the PC, a second device and the
// drive's own outputs (as written, not yet as delayed to the bus) pull them.
uint8_t DriveBoard::serialPins() const {
  const uint8_t lines = bus_.pulledBesideDrive() | pullsFor(via1_.portBOutput());
  uint8_t pins = 0;
  if (lines & kData) pins |= kDataIn;
  const bool blind = faults_.noHandshake && cpu_->regs().pc < 0x0800;
  if ((lines & kClk) && !blind) pins |= kClkIn;
  if (lines & kAtn) pins |= kAtnIn;
  return pins;
}

void DriveBoard::queueOutput(Nanos at) {
  outputs_.queue(at, via1_.portBOutput());
}

void DriveBoard::resolve(Nanos t) {
  outputs_.resolve(t, bus_, atnPulled(), off_);
}

bool DriveBoard::pendingChangeBy(Nanos limit, Nanos* at) const {
  return !off_ && outputs_.changeBy(limit, atnPulled(), at);
}

void DriveBoard::atnChanged(Nanos t) {
  const Cycle at = std::max(cycleOf(t), cycle_ > 0 ? cycle_ - 1 : 0);
  via1_.setCa1(atnPulled(), at, 0xFF);
  irqStale_ = true;
  bus_.setDrive(pullsFor(outputs_.applied()), t);  // the ATN gate follows ATN at once
  mark_.valid = false;  // a waiting loop may see the change on its next round
}

void DriveBoard::holdReset(Nanos t) {
  const Cycle at = std::max(cycle_, cycleOf(t));
  via1_.reset(at);
  via2_.reset(at);
  controlChanged(std::max(at, controlAt_));
  irqStale_ = true;
  // The port's pins are inputs now, pulled up: the drive pulls CLK and DATA while in reset.
  outputs_.clear();
  outputs_.setApplied(via1_.portBOutput());
  bus_.setDrive(pullsFor(outputs_.applied()), t);
  mark_.valid = false;
}

void DriveBoard::releaseReset(Nanos t, bool resetCpu) {
  cycle_ = std::max(cycle_, cycleOf(t));
  via1_.reset(cycle_);
  via2_.reset(cycle_);
  controlChanged(std::max(cycle_, controlAt_));
  irqStale_ = true;
  mark_.valid = false;
  if (!resetCpu) return;
  cpuBus_->start = cycle_;
  cpuBus_->access = 0;
  cpu_->reset();
  cycle_ += 7;
}

void DriveBoard::switchOff(Nanos at) {
  off_ = true;
  outputs_.clear();
  bus_.setDrive(0, at);
}

}  // namespace sim
