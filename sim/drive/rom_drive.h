// The real 1541 board: the drive's own DOS ROM at $C000-$FFFF on the 6502, 2 KiB of RAM, the
// serial-port VIA at $1800 (with the ATN-acknowledge gate and the device-number jumpers) and the
// disk-controller VIA at $1C00 wired to the disk mechanism, as the ROM expects them.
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
// end it (a line change by the PC, a timer, a byte under the head).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/chips/cpu6502.h"
#include "sim/disk/mechanism.h"
#include "sim/drive/drive.h"
#include "sim/drive/serial_port.h"

namespace sim {

class RomDrive : public Drive {
 public:
  using Cycle = uint64_t;

  RomDrive(SerialBus& bus, DiskImage disk, std::vector<uint8_t> rom, DriveFaults faults = {},
           const SurfaceOptions& surface = {}, const G64Image* g64 = nullptr);
  ~RomDrive() override;

  void advanceTo(Nanos t) override;
  Nanos runUntilChange(Nanos limit) override;
  void pcChanged(Nanos t) override;

  DiskImage& disk() override { return disk_; }
  uint8_t* ram() override { return ram_; }
  bool ledOn() const override { return (via2_.portBDriven() & 0x08) != 0; }
  const Via6522& serialPort() const override { return via1_; }
  Nanos now() const override { return cycle_ * kMicro; }

  // For tests and tools.
  Cycle cycle() const { return cycle_; }
  const Cpu6502Registers& registers() const { return cpu_->regs(); }
  const DiskMechanism& mechanism() const { return *mech_; }

 private:
  class CpuBus;

  static Cycle cycleOf(Nanos t) { return t / kMicro; }

  // The CPU's accesses, at the cycle they happen.
  uint8_t read(uint16_t address, Cycle at);
  void write(uint16_t address, uint8_t value, Cycle at);
  uint8_t readSerialPort(uint8_t reg, Cycle at);
  uint8_t readDiskPort(uint8_t reg, Cycle at);
  void writeDiskPort(uint8_t reg, uint8_t value, Cycle at);

  // Between instructions: what the mechanism did meanwhile, SO, the IRQ line.
  void beforeInstruction();
  void latchByteReady(Cycle at);
  void controlChanged(Cycle at);
  bool runCpu(Cycle limit, bool stopOnChange);
  void skipWaitingLoop(Cycle limit, Cycle stepStart);
  Cycle loopHorizon(Cycle limit, Cycle since) const;

  // The serial port and the bus.
  uint8_t pullsFor(uint8_t driven) const;
  bool atnPulled() const { return (bus_.pcPulls() & kAtn) != 0; }
  uint8_t serialPins() const;
  void queueOutput(Nanos at);
  void resolve(Nanos t);
  bool pendingChangeBy(Nanos limit, Nanos* at) const;

  void enterReset(Nanos t);
  void leaveReset(Nanos t);
  void vanish();

  SerialBus& bus_;
  DiskImage disk_;
  std::vector<uint8_t> rom_;
  DriveFaults faults_;
  uint8_t ram_[0x800] = {};
  Via6522 via1_, via2_;
  std::unique_ptr<DiskMechanism> mech_;
  std::unique_ptr<CpuBus> cpuBus_;
  std::unique_ptr<Cpu6502> cpu_;

  Cycle cycle_ = 0;  // where the next instruction starts
  // The last cycle up to which the serial port's pins are known: the PC may still change them
  // after it. An instruction that reads the serial port at a later cycle is taken back (its
  // later writes never made) and made again once the PC has got that far.
  Cycle pinsKnownUntil_ = ~Cycle{0};
  bool readTooEarly_ = false;
  bool inReset_ = false;
  bool off_ = false;

  // The mechanism's byte-ready, delivered lazily.
  bool writeMode_ = false;
  Cycle latchedUpTo_ = 0;        // byte-readies up to here are in VIA 2's CA1 flag and latch
  Cycle soSeenAt_ = 0;           // V was last seen set (or SO delivered) at this cycle
  Cycle nextSo_ = 0;             // the first byte-ready after soSeenAt_, 0 when not known
  Cycle nextWrite_ = ~Cycle{0};  // write mode: the next byte cell boundary
  bool soEnabled_ = false;       // CA2 high: byte-ready reaches the CPU's SO pin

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
  Cycle readsStableUntil_ = ~Cycle{0};  // what the reads since the mark have seen holds until

  SerialOutputs outputs_;
};

}  // namespace sim
