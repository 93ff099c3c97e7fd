/*
 * Keeps each party's latest pull mask and calls the observer only when a set mask differs.
 */
#include "sim/bus/bus.h"

namespace sim {

void SerialBus::setPc(uint8_t pulls, Nanos at) {
  if (pulls == pc_) return;
  pc_ = pulls;
  if (observer_) observer_(at, pc_, drive_);
}

void SerialBus::setDrive(uint8_t pulls, Nanos at) {
  if (pulls == drive_) return;
  drive_ = pulls;
  if (observer_) observer_(at, pc_, drive_);
}

}  // namespace sim
