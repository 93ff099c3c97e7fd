// `rivlane --simulated-drive`: the real-PC host exactly as it runs on a real PC, but with its port
// accesses wired to the simulator's cable, serial bus and 1541 (the DOS model, or with a ROM the
// drive's own firmware) instead of hardware. The drive lives in real time: before each access it
// is brought to the wall-clock time of that access (CLOCK_MONOTONIC since start), and each access
// busy-waits its cost, as an ISA-bus port cycle takes about a microsecond. No hardware port is
// touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port_access.h"
#include "sim/bus/bus.h"
#include "sim/drive/drive.h"

namespace linuxhost {

struct SimulatedDriveOptions {
  std::string diskPath;  // empty: the built-in demo disk
  std::string romPath;   // empty: the DOS model
  bool cable = true;     // false: nothing plugged into the port
  uint64_t portCostNs = 1000;
};

class SimulatedPortAccess : public PortAccess {
 public:
  static constexpr uint16_t kBase = 0x378;

  // Fails (nullptr and a one-line reason) for a disk or ROM that cannot be used.
  static std::unique_ptr<SimulatedPortAccess> open(const SimulatedDriveOptions& options,
                                                   std::string* reason);

  uint8_t in(uint16_t port) override;
  void out(uint16_t port, uint8_t value) override;
  void tick() override;

  sim::Drive* drive() { return drive_.get(); }
  uint64_t now() const;  // ns since start

 private:
  SimulatedPortAccess(const SimulatedDriveOptions& options, sim::DiskImage disk,
                      std::vector<uint8_t> rom);
  void check(uint16_t port) const;
  void bringDriveToNow();
  void cost(uint64_t since);

  SimulatedDriveOptions options_;
  sim::SerialBus bus_;
  std::unique_ptr<sim::Drive> drive_;
  std::vector<uint8_t> rom_;
  uint64_t start_ = 0;
  uint8_t data_ = 0;
  uint8_t control_ = 0x04;
};

}  // namespace linuxhost
