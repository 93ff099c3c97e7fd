// The drive's DOS, our own high-level model: channels, buffers in drive RAM, the command channel
// and its error message, the "$" directory stream. It knows no bus timing: the drive's bus
// protocol engine (drive.cpp) moves the bytes and calls these operations in bus order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/disk.h"
#include "sim/time.h"

namespace sim {

// What a finished listen asks the drive to do next.
struct DosWork {
  Nanos busyUntil = 0;     // the drive carries out the command until then (0: nothing to wait)
  bool run = false;        // "M-E": run 6502 code at runAddress, then call finishRun()
  uint16_t runAddress = 0;
};

class Dos {
 public:
  static constexpr int kRamSize = 2048;

  Dos(DiskImage& disk, DiskController& controller, uint8_t* ram);

  // Power-on or RESET: channels closed, error channel "73,CBM DOS V2.6 1541,00,00".
  void reset();

  // The bus selected this drive as listener with a secondary address byte as sent on the bus:
  // 0x60|ch (data), 0xE0|ch (close), 0xF0|ch (open; the name follows as data bytes). A LISTEN
  // without secondary uses channel 0 data.
  void listen(uint8_t secondary);
  void listenByte(uint8_t value, bool eoi);
  // UNLISTEN (or the end of the listen): opens the channel with the collected name, closes it,
  // or carries out the collected command on channel 15.
  DosWork unlisten(Nanos now);
  // The 6502 routine of an "M-E" returned to the DOS.
  void finishRun();

  // The bus selected this drive as talker with secondary 0x60|ch.
  void talk(uint8_t secondary);
  // The next byte the talker sends: false when it has nothing to send (the talker then never
  // pulls CLK). `last` marks the byte that goes with EOI.
  bool talkPeek(uint8_t& value, bool& last);
  void talkNext();  // the listener took the byte that talkPeek gave
  void untalk();

  // The current error channel text, for tests ("00, OK,00,00").
  std::string errorMessage() const;

 private:
  DiskImage& disk_;
  DiskController& controller_;
  uint8_t* ram_;
  // channel state, error channel, command buffer: the implementation's own
  struct Impl;
  std::array<uint8_t, 4096> state_{};  // placeholder; replaced by the implementation
};

}  // namespace sim
