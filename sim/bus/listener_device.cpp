#include "sim/bus/listener_device.h"

namespace sim {

namespace {

constexpr uint8_t kListen = 0x20, kTalk = 0x40, kKindMask = 0xE0, kNumberMask = 0x1F;

}  // namespace

ListenerDevice::ListenerDevice(SerialBus& bus, int number) : bus_(bus), number_(number) {
  pcChanged();  // the PC may hold ATN already
}

void ListenerDevice::pcChanged() {
  const uint8_t now = bus_.pcPulls(), changed = pc_ ^ now;
  pc_ = now;
  // A device held in reset forgets that it was addressed and hears nothing.
  if (now & kReset) {
    listening_ = false;
    phase_ = Phase::Unaddressed;
    hold(false);
    return;
  }
  // ATN first: when the PC moves both lines at once, the CLK edge belongs to what ATN began.
  if (changed & (kAtn | kReset)) atnChanged((now & kAtn) != 0);
  if (changed & kClk) clkChanged((now & kClk) != 0, (now & kData) != 0);
}

// Under ATN every device is a listener for the command bytes; at its end only the one addressed
// stays on the bus, holding DATA until its talker is ready to send.
void ListenerDevice::atnChanged(bool atnPulled) {
  if (atnPulled || listening_) {
    phase_ = Phase::Holding;
    hold(true);
  } else {
    phase_ = Phase::Unaddressed;
    hold(false);
  }
}

void ListenerDevice::clkChanged(bool clkPulled, bool dataPulled) {
  switch (phase_) {
    case Phase::Unaddressed:
      return;
    case Phase::Holding:
      if (clkPulled) return;
      phase_ = Phase::Ready;  // the talker is ready to send: so is the listener
      hold(false);
      return;
    case Phase::Ready:
      if (!clkPulled) return;
      phase_ = Phase::Bits;
      bits_ = 0;
      value_ = 0;
      return;
    case Phase::Bits:
      if (!clkPulled) {
        // The bit stands on DATA while CLK is released: released is 1, least significant first.
        if (!dataPulled) value_ |= static_cast<uint8_t>(1u << bits_);
        ++bits_;
      } else if (bits_ >= 8) {
        byteTaken();
      }
      return;
  }
}

void ListenerDevice::byteTaken() {
  const bool underAtn = (pc_ & kAtn) != 0;
  heard_.push_back({value_, underAtn});
  if (underAtn) command(value_);
  phase_ = Phase::Holding;
  hold(true);  // the frame acknowledge, held until the talker's next ready
}

void ListenerDevice::command(uint8_t value) {
  const uint8_t kind = value & kKindMask;
  if (kind == kListen) {
    // UNLISTEN is the LISTEN of number 31, which no device has.
    listening_ = (value & kNumberMask) == number_;
  } else if (kind == kTalk) {
    listening_ = false;  // a talker named, or UNTALK: this device cannot talk
  }
  // A secondary address ($60, $E0, $F0 + channel) leaves the device as its LISTEN made it.
}

void ListenerDevice::hold(bool data) {
  bus_.setDevice(data ? kData : 0);
}

}  // namespace sim
