// The passive cable from the PC's parallel port to the serial bus: control-port bits 0, 1 and 3
// pull ATN, CLK and DATA (the port inverts those pins), bit 2 low pulls RESET (/INIT is not
// inverted); reading the control port back shows the lines' real levels; data bit 0 is looped
// to the status port's error input (bit 3), so that the program can tell the cable is there.
#pragma once

#include <cstdint>

#include "sim/bus/bus.h"

namespace sim::cable {

constexpr uint8_t kAtnBit = 0x01, kClkBit = 0x02, kResetBit = 0x04, kDataBit = 0x08;

constexpr uint8_t pullsOfControl(uint8_t control) {
  uint8_t pulls = 0;
  if (control & kAtnBit) pulls |= kAtn;
  if (control & kClkBit) pulls |= kClk;
  if (control & kDataBit) pulls |= kData;
  if (!(control & kResetBit)) pulls |= kReset;
  return pulls;
}

// The control port as read: bits 4-5 as written, 6-7 high, 0-3 from the lines.
constexpr uint8_t controlRead(uint8_t control, uint8_t pulledLines) {
  uint8_t v = static_cast<uint8_t>(0xC0 | (control & 0x30));
  if (pulledLines & kAtn) v |= kAtnBit;
  if (pulledLines & kClk) v |= kClkBit;
  if (!(pulledLines & kReset)) v |= kResetBit;
  if (pulledLines & kData) v |= kDataBit;
  return v;
}

// The status port: the error input follows data bit 0 through the loop-back; without the cable
// it floats high.
constexpr uint8_t statusRead(uint8_t data, bool plugged) {
  return static_cast<uint8_t>(0x77 | (plugged ? (data & 1) << 3 : 0x08));
}

// Without a cable the control port reads back what was written.
constexpr uint8_t unpluggedControlRead(uint8_t control) {
  return static_cast<uint8_t>(0xC0 | (control & 0x3F));
}

}  // namespace sim::cable
