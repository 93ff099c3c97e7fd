// The real 1541: the drive board (sim/drive/board.h) with the drive's own DOS ROM at $C000-$FFFF
// (mirrored at $8000), which runs the serial bus, the DOS and the disk controller itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/drive/board.h"
#include "sim/drive/drive.h"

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
  uint8_t* ram() override { return board_->ram(); }
  bool ledOn() const override { return board_->ledOn(); }
  const Via6522& serialPort() const override { return board_->serialVia(); }
  Nanos now() const override { return board_->cycle() * kMicro; }

  // For tests and tools.
  Cycle cycle() const { return board_->cycle(); }
  const Cpu6502Registers& registers() const { return board_->registers(); }
  const DiskMechanism& mechanism() const { return board_->mechanism(); }

 private:
  static Cycle cycleOf(Nanos t) { return t / kMicro; }
  void enterReset(Nanos t);
  void leaveReset(Nanos t);
  void vanish();

  SerialBus& bus_;
  DiskImage disk_;
  DriveFaults faults_;
  std::unique_ptr<DriveBoard> board_;
  bool inReset_ = false;
  bool off_ = false;
};

}  // namespace sim
