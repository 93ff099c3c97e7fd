// A device that only ever listens (a printer, say) on the serial bus beside the drive, at a
// number of its own. It does what every device on the bus does: it answers ATN by pulling DATA,
// hears the command bytes under ATN as a listener, becomes a listener at its own LISTEN and stays
// one through the secondary addresses after it, and lets go of the bus once it is unaddressed.
// As a listener it takes the data bytes and acknowledges each one.
//
// It has no timers: it changes its lines only in answer to a change of the PC's lines, at the
// same instant. So it never changes them while the PC merely polls, and the simulated PC can
// skip over unchanged reads by asking only the drive for its next change (SimPc::pollLoop). For
// the same reason it follows the PC's own pulls rather than the wired lines: the PC is the only
// talker it ever hears (the drive talks only after its own TALK, which leaves this device
// unaddressed), and a line the drive lets go of would reach it at a time only the drive knows.
// Nor does it time an EOI: a talker that holds off before a last byte gets no EOI pulse and ends
// that byte with its own timeout.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bus/bus.h"
#include "sim/time.h"

namespace sim {

class ListenerDevice {
 public:
  // A byte the device took: a command under ATN, or a data byte as listener.
  struct Heard {
    uint8_t value;
    bool underAtn;
  };

  ListenerDevice(SerialBus& bus, int number);

  // The PC changed its lines (SerialBus::setPc already done): the device answers at once.
  void pcChanged();

  int number() const { return number_; }
  bool listening() const { return listening_; }
  const std::vector<Heard>& heard() const { return heard_; }

 private:
  // Where the device stands in the listener's handshake of one byte.
  enum class Phase {
    Unaddressed,  // all lines let go until the next ATN
    Holding,      // DATA pulled: ATN answered or a byte taken; waits for the talker's ready
    Ready,        // DATA let go: waits for the talker to pull CLK before the first bit
    Bits,         // takes a bit at each release of CLK; the pull after the eighth ends the byte
  };

  void atnChanged(bool atnPulled);
  void clkChanged(bool clkPulled, bool dataPulled);
  void byteTaken();
  void command(uint8_t value);
  void hold(bool data);

  SerialBus& bus_;
  int number_;
  uint8_t pc_ = 0;  // the PC's pulls as last seen
  Phase phase_ = Phase::Unaddressed;
  bool listening_ = false;
  int bits_ = 0;
  uint8_t value_ = 0;
  std::vector<Heard> heard_;
};

}  // namespace sim
