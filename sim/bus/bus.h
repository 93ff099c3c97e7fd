// The Commodore serial bus as open-collector lines: each party pulls lines low or lets go, and
// a line is low while anyone pulls it. Lines are bits of a "pulled" mask. The parties are the
// PC, the drive, and optionally a second device (sim/bus/listener_device.h), so that the program
// can be shown a drive that is not alone on the bus.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/time.h"

namespace sim {

enum Line : uint8_t { kAtn = 1, kClk = 2, kData = 4, kReset = 8 };

class SerialBus {
 public:
  uint8_t pulled() const { return pc_ | drive_ | device_; }
  uint8_t pcPulls() const { return pc_; }
  uint8_t drivePulls() const { return drive_; }
  uint8_t devicePulls() const { return device_; }
  // The lines as the drive's inputs see them apart from its own outputs.
  uint8_t pulledBesideDrive() const { return pc_ | device_; }
  bool low(Line line) const { return (pulled() & line) != 0; }

  // Changes of the PC and the drive are reported in time order to the observer (the VCD
  // writer); the second device's are not.
  void setPc(uint8_t pulls, Nanos at);
  void setDrive(uint8_t pulls, Nanos at);
  void setDevice(uint8_t pulls) { device_ = pulls; }

  using Observer = std::function<void(Nanos at, uint8_t pcPulls, uint8_t drivePulls)>;
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  uint8_t pc_ = 0;
  uint8_t drive_ = 0;
  uint8_t device_ = 0;
  Observer observer_;
};

}  // namespace sim
