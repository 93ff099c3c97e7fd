// The 1541's board, as both drives stand on it: the 6502, 2 KiB of RAM, the serial-port VIA at
// $1800 (with the ATN-acknowledge gate and the device-number jumpers) and the disk-controller VIA
// at $1C00 wired to the disk mechanism, and above them whatever the owner maps there (the drive's
// own DOS ROM at $C000, mirrored at $8000, or nothing).
//
// The wiring, bit by bit:
// - VIA 1 port B: 0 DATA in, 1 DATA out, 2 CLK in, 3 CLK out, 4 ATN acknowledge, 5-6 device
//   jumpers (open: device 8), 7 ATN in. CA1 is ATN in, so pulling ATN interrupts. Inputs read 1
//   while their line is low; outputs pull their line while 1.
// - VIA 2 port B: 0-1 stepper phase, 2 motor, 3 LED, 4 write protect (in), 5-6 density, 7 SYNC
//   (in). Port A is the GCR byte, latched at byte-ready on CA1; byte-ready also drives the
//   6502's SO pin (sets V) while CA2 is high; CB2 low selects write mode. The controller's
//   interrupt is VIA 2's timer 1.
//
// Time runs in drive cycles (1 MHz). The CPU runs cycle-exact; the VIAs and the mechanism are
// lazy, so a loop that only waits can be skipped in whole rounds up to the next thing that could
// end it (a line change by the PC, a timer, a byte under the head, an event of the owner's).
//
// The serial port's pins are known only up to the time the PC has reached: an instruction that
// reads the port at a later cycle is taken back (its later writes never made) and made again
// once the PC has got that far.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/chips/cpu6502.h"
#include "sim/chips/via6522.h"
#include "sim/disk/mechanism.h"
#include "sim/drive/drive.h"
#include "sim/drive/serial_port.h"

namespace sim {

class DriveBoard {
 public:
  using Cycle = uint64_t;
  static constexpr Cycle kNoCycle = ~Cycle{0};

  // What the board's owner adds to it: the job queue's first bytes watched, its own events
  // between instructions.
  class Owner {
   public:
    virtual ~Owner() = default;
    // A write by the CPU to RAM below watchedRam(), after it is made.
    virtual void ramWritten(uint16_t address, uint8_t value, Cycle at) = 0;
    // Before each instruction, which starts at `at`.
    virtual void beforeInstruction(Cycle at) = 0;
    // The first cycle after which something of the owner's may change what the CPU sees (while
    // its interrupts are enabled), for the waiting-loop skip.
    virtual Cycle nextEvent() const = 0;
  };

  enum class Stop { Limit, Changed, Trap };

  // `rom`: 16,384 bytes for $C000-$FFFF (mirrored at $8000), or empty: nothing there, reads 0.
  DriveBoard(SerialBus& bus, DiskImage& disk, std::vector<uint8_t> rom, DriveFaults faults,
             const SurfaceOptions& surface, const G64Image* g64);
  ~DriveBoard();

  void setOwner(Owner* owner, uint16_t watchedRam) {
    owner_ = owner;
    watchedRam_ = watchedRam;
  }
  // The CPU stops before an instruction at this address (kNoTrap: never).
  static constexpr uint32_t kNoTrap = 0x10000;
  void setTrap(uint32_t pc) { trap_ = pc; }

  // Runs instructions that start by cycle limit, but none that would read the serial port after
  // it. Changed: one changed the drive's pulls on the bus (stopOnChange). Trap: the PC came to
  // the trap address.
  Stop run(Cycle limit, bool stopOnChange);

  Cycle cycle() const { return cycle_; }
  // The CPU's next instruction starts no earlier than `at`.
  void startAt(Cycle at);
  // The drive's clock runs on its own: cycle c begins at c us plus the clock's phase.
  void setClockPhase(Nanos phase) { phase_ = phase; }
  Cycle cycleOf(Nanos t) const { return t < phase_ ? 0 : (t - phase_) / kMicro; }
  Cycle firstCycleFrom(Nanos t) const {
    return t <= phase_ ? 0 : (t - phase_ + kMicro - 1) / kMicro;
  }
  Nanos timeOf(Cycle c) const { return static_cast<Nanos>(c) * kMicro + phase_; }

  Cpu6502& cpu() { return *cpu_; }
  const Cpu6502Registers& registers() const { return cpu_->regs(); }
  uint8_t* ram() { return ram_; }
  Via6522& serialVia() { return via1_; }
  const Via6522& serialVia() const { return via1_; }
  const Via6522& diskVia() const { return via2_; }
  const DiskMechanism& mechanism() const { return *mech_; }
  DiskMechanism& mechanism() { return *mech_; }
  bool ledOn() const { return (via2_.portBDriven() & 0x08) != 0; }

  // RAM or an I/O register changed by something other than the CPU: a waiting loop may see it.
  void changedUnderCpu() {
    ++writes_;
    mark_.valid = false;
  }
  // A write to a register of VIA 1 or VIA 2 from outside the CPU (the DOS model's own code).
  void writeSerialPort(uint8_t reg, uint8_t value, Nanos at);
  void writeDiskPort(uint8_t reg, uint8_t value, Cycle at);

  // The serial port's changes due by t reach the bus.
  void resolve(Nanos t);
  // The first queued change of the lines due by limit.
  bool pendingChangeBy(Nanos limit, Nanos* at) const;
  size_t queuedOutputs() const { return outputs_.size(); }
  bool changedSince(size_t queued) const {
    return outputs_.changeBy(kNever, atnPulled(), nullptr, queued);
  }
  // The PC changed ATN at t: CA1 and the ATN gate follow.
  void atnChanged(Nanos t);

  // The RES line: both VIAs reset, the port's pins inputs (the drive pulls CLK and DATA).
  void holdReset(Nanos t);
  // RES released: the CPU fetches its reset vector.
  void releaseReset(Nanos t, bool resetCpu);
  // Switched off: all lines released for good.
  void switchOff(Nanos at);

 private:
  class CpuBus;

  uint8_t read(uint16_t address, Cycle at);
  void write(uint16_t address, uint8_t value, Cycle at);
  uint8_t readSerialPort(uint8_t reg, Cycle at);
  uint8_t readDiskPort(uint8_t reg, Cycle at);
  void diskPortWritten(uint8_t reg, uint8_t value, Cycle at);

  void beforeInstruction();
  void latchByteReady(Cycle at);
  void controlChanged(Cycle at);
  void skipWaitingLoop(Cycle limit, Cycle stepStart);
  Cycle loopHorizon(Cycle limit, Cycle since) const;

  uint8_t pullsFor(uint8_t driven) const;
  bool atnPulled() const { return (bus_.pcPulls() & kAtn) != 0; }
  uint8_t serialPins() const;
  void queueOutput(Nanos at);

  SerialBus& bus_;
  std::vector<uint8_t> rom_;
  DriveFaults faults_;
  Owner* owner_ = nullptr;
  uint16_t watchedRam_ = 0;
  uint32_t trap_ = kNoTrap;
  uint8_t ram_[0x800] = {};
  Via6522 via1_, via2_;
  std::unique_ptr<DiskMechanism> mech_;
  std::unique_ptr<CpuBus> cpuBus_;
  std::unique_ptr<Cpu6502> cpu_;

  Nanos phase_ = 0;
  Cycle cycle_ = 0;  // where the next instruction starts
  // The last cycle up to which the serial port's pins are known.
  Cycle pinsKnownUntil_ = kNoCycle;
  bool readTooEarly_ = false;
  bool off_ = false;

  // The mechanism's byte-ready, delivered lazily.
  bool writeMode_ = false;
  Cycle latchedUpTo_ = 0;       // byte-readies up to here are in VIA 2's CA1 flag and latch
  Cycle soSeenAt_ = 0;          // V was last seen set (or SO delivered) at this cycle
  Cycle nextSo_ = 0;            // the first byte-ready after soSeenAt_, 0 when not known
  Cycle nextWrite_ = kNoCycle;  // write mode: the next byte cell boundary
  bool soEnabled_ = false;      // CA2 high: byte-ready reaches the CPU's SO pin
  Cycle controlAt_ = 0;         // the mechanism's last change of control

  bool irqStale_ = true;    // a VIA was touched since the IRQ line was last worked out
  Cycle irqRecheckAt_ = 0;  // the next timer event of either VIA

  // Waiting loops: a backward jump that comes back to the same registers with nothing written
  // and nothing read that could have changed is a loop only an outside event can end.
  struct LoopMark {
    bool valid = false;
    Cpu6502Registers regs;
    Cycle at = 0;
    uint64_t writes = 0;
  } mark_;
  uint64_t writes_ = 0;
  Cycle readsStableUntil_ = kNoCycle;  // what the reads since the mark have seen holds until

  SerialOutputs outputs_;
};

}  // namespace sim
