// The drive's serial port as both drives wire it: VIA 1 port B's outputs pull the bus lines
// through inverters, the ATN-acknowledge gate pulls DATA while ATN and the acknowledge bit
// disagree, and a change written to the port reaches the lines at the end of its cycle, so the
// changes wait in a queue in time order until the PC's side comes to that time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/bus/bus.h"
#include "sim/time.h"

namespace sim {

// Serial port output bits (1 pulls the line).
constexpr uint8_t kPortDataOut = 0x02, kPortClkOut = 0x08, kPortAtnAck = 0x10;

constexpr uint8_t serialPulls(uint8_t driven, bool atnPulled) {
  uint8_t pulls = 0;
  if (driven & kPortClkOut) pulls |= kClk;
  if ((driven & kPortDataOut) || atnPulled != ((driven & kPortAtnAck) != 0)) pulls |= kData;
  return pulls;
}

class SerialOutputs {
 public:
  // A new state of the output pins from `at` on; nothing when it is the state already coming.
  void queue(Nanos at, uint8_t driven) {
    if (pending_.empty() ? driven == applied_ : driven == pending_.back().driven) return;
    pending_.push_back({at, driven});
  }
  // The changes due by t reach the bus.
  void resolve(Nanos t, SerialBus& bus, bool atnPulled, bool off) {
    while (!pending_.empty() && pending_.front().at <= t) {
      applied_ = pending_.front().driven;
      bus.setDrive(off ? 0 : serialPulls(applied_, atnPulled), pending_.front().at);
      pending_.pop_front();
    }
  }
  // The first queued change from entry `from` on, due by `limit`, that changes the lines.
  bool changeBy(Nanos limit, bool atnPulled, Nanos* at, size_t from = 0) const {
    uint8_t current = from == 0 ? applied_ : pending_[from - 1].driven;
    for (size_t i = from; i < pending_.size(); ++i) {
      if (pending_[i].at > limit) break;
      if (serialPulls(pending_[i].driven, atnPulled) != serialPulls(current, atnPulled)) {
        if (at) *at = pending_[i].at;
        return true;
      }
      current = pending_[i].driven;
    }
    return false;
  }
  size_t size() const { return pending_.size(); }
  void clear() { pending_.clear(); }
  uint8_t applied() const { return applied_; }
  void setApplied(uint8_t driven) { applied_ = driven; }

 private:
  struct Change {
    Nanos at;
    uint8_t driven;
  };
  std::deque<Change> pending_;
  uint8_t applied_ = 0;
};

}  // namespace sim
