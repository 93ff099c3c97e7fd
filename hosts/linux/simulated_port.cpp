/*
 * Answers the program's port accesses from a simulated drive that is kept level with the wall
 * clock. Reads and writes follow one path: refuse a foreign address, note the time, advance the
 * drive to it, exchange the value, then wait out the rest of the access cost. The last data and
 * control bytes and the bus carry the state between accesses. open() loads the disk and ROM first,
 * so a bad file leaves no object behind.
 */
#include "simulated_port.h"

#include "clock.h"
#include "sim/bus/cable.h"

namespace linuxhost {

std::unique_ptr<SimulatedPortAccess> SimulatedPortAccess::open(const SimulatedDriveOptions& options,
                                                               std::string* reason) {
  sim::DiskImage disk = sim::DiskImage::demo();
  if (!options.diskPath.empty() && !disk.loadFile(options.diskPath, reason)) return nullptr;
  std::vector<uint8_t> rom;
  if (!options.romPath.empty()) {
    if (!sim::loadDriveRom(options.romPath, &rom, reason)) {
      *reason = options.romPath + ": " + *reason;
      return nullptr;
    }
  }
  return std::unique_ptr<SimulatedPortAccess>(
      new SimulatedPortAccess(options, std::move(disk), std::move(rom)));
}

SimulatedPortAccess::SimulatedPortAccess(const SimulatedDriveOptions& options, sim::DiskImage disk,
                                         std::vector<uint8_t> rom)
    : options_(options), rom_(std::move(rom)), start_(monotonicNs()) {
  // The bus must show the control register's starting pulls from time 0, before the drive is built
  // on it.
  if (options_.cable) bus_.setPc(sim::cable::pullsOfControl(control_), 0);
  drive_ =
      sim::makeDrive(bus_, std::move(disk), sim::DriveFaults{}, rom_.empty() ? nullptr : &rom_);
}

uint64_t SimulatedPortAccess::now() const {
  return monotonicNs() - start_;
}

void SimulatedPortAccess::bringDriveToNow() {
  if (options_.cable) drive_->advanceTo(now());
}

// Every access takes its cost in real time, whatever the simulation took of it.
void SimulatedPortAccess::cost(uint64_t since) {
  // Time spent simulating counts: after 700 ns of a 1000 ns cost, 300 are waited; after 1500,
  // none.
  while (now() - since < options_.portCostNs) {
  }
}

// As on a real PC, the host touches no address but the listed port's and the timing port.
void SimulatedPortAccess::check(uint16_t port) const {
  if (port != kTimingPort && (port < kBase || port > kBase + 2)) {
    throw noPortAt(port, "the simulated PC has LPT1 at 378 only");
  }
}

uint8_t SimulatedPortAccess::in(uint16_t port) {
  check(port);
  const uint64_t at = now();
  bringDriveToNow();
  uint8_t value = 0xFF;  // nothing answers at other addresses
  if (port == kBase) {
    value = data_;
  } else if (port == kBase + 1) {
    value = sim::cable::statusRead(data_, options_.cable);
  } else if (port == kBase + 2) {
    value = options_.cable ? sim::cable::controlRead(control_, bus_.pulled())
                           : sim::cable::unpluggedControlRead(control_);
  }
  cost(at);
  return value;
}

void SimulatedPortAccess::out(uint16_t port, uint8_t value) {
  check(port);
  const uint64_t at = now();
  bringDriveToNow();
  if (port == kBase) data_ = value;
  if (port == kBase + 2) {
    control_ = value;
    if (options_.cable) {
      // Read again because advancing the drive took real time; bus and drive must get the same
      // moment.
      const uint64_t t = now();
      bus_.setPc(sim::cable::pullsOfControl(value), t);
      drive_->pcChanged(t);
    }
  }
  cost(at);
}

void SimulatedPortAccess::tick() {
  // The drive is not advanced here; the next port access catches it up.
  cost(now());
}

}  // namespace linuxhost
