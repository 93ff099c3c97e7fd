// The 1541's disk mechanism as VIA 2 sees it: the surface of every half-track, the head on the
// stepper, the turning disk, the read circuit (SYNC, byte-ready and the byte read) and writing.
//
// Time is in drive cycles (1 MHz). The disk turns all the time, whether the motor is on or not,
// so where the head is on a track follows from the cycle count alone: bit cell k of the track
// under the head ends at quarter cycle (k + 1) * cell, and its bit is the track's bit k modulo
// the track's length. Every query works from that in closed form, with the positions of bytes
// and syncs that each track has worked out once (again after it is written), so that the board
// may ask about a cycle millions of cycles on without the mechanism stepping through them.
//
// The motor only gates the outputs: without it no SYNC and no byte-ready. A track is read and
// written at its own zone's rate whatever the density bits select. A half-track between two
// tracks, and a track the image does not hold, are unformatted: 0 bits, a byte every 8 cells in
// the counter's own rhythm, never SYNC.
//
// The board calls setControl on every change of the outputs, before it asks about later
// cycles; byte-ready events from before the last change of head, motor or mode are not
// reported (they belonged to the state before it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/disk.h"
#include "sim/gcr.h"

namespace sim {

class DiskMechanism {
 public:
  using Cycle = uint64_t;  // drive cycles, 1 MHz, non-decreasing between calls
  static constexpr Cycle kNoEvent = ~Cycle{0};

  static constexpr int kOuterHalfTrack = 2;     // track 1: the stop going outward
  static constexpr int kInnerHalfTrack = 84;    // the stop going inward
  static constexpr int kPowerOnHalfTrack = 36;  // track 18

  // Port B bits.
  static constexpr uint8_t kPhaseMask = 0x03;
  static constexpr uint8_t kMotor = 0x04;
  static constexpr uint8_t kWritable = 0x10;  // input: 0 = write protected
  static constexpr uint8_t kNoSync = 0x80;    // input: 0 while in sync

  // Encodes every track of the image (with the damage of its error info). The image follows
  // what is written from then on.
  explicit DiskMechanism(DiskImage& disk);

  // VIA 2 port B's output pins (bits 0-1 stepper phase, 2 motor, 3 LED, 5-6 density) and CB2
  // (writeMode = CB2 low) from cycle now on. Leaving write mode (or the track, while writing)
  // decodes the written track back into the image.
  void setControl(uint8_t portB, bool writeMode, Cycle now);
  // Port B's inputs: bit 7 SYNC (0 while in sync, in read mode, motor on), bit 4 write protect
  // (1 = writable); the other bits 0.
  uint8_t sense(Cycle now) const;
  // Last cycle up to which sense() gives what it gives at now (kNoEvent: until a change of
  // control or of the write protect).
  Cycle senseStableUntil(Cycle now) const;
  // First cycle >= from with a byte-ready (kNoEvent while the motor is off).
  Cycle nextByteReady(Cycle from) const;
  // The last byte-ready at or before now, and its byte (the last 8 bits that passed the head).
  // False when none happened in (after, now]. In write mode the byte is the one last put onto
  // the surface there.
  bool lastByteReady(Cycle after, Cycle now, Cycle* at, uint8_t* byte) const;
  // Write mode, at a byte-ready cycle: port A's output then, which goes onto the surface over
  // the next 8 cells. Dropped while the disk is write protected.
  void writeByte(Cycle at, uint8_t portA);

  int halfTrack() const { return halfTrack_; }
  bool motorOn() const { return motor_; }
  bool writeMode() const { return writing_; }
  void setWriteProtect(bool on) { protected_ = on; }
  bool writeProtected() const { return protected_; }
  // The bit stream of a half-track (2-84) as it is now.
  const TrackBits& surface(int halfTrack) const;

 private:
  // One half-track: its bits, the framing the read circuit finds on them, and its bit cell.
  struct Surface {
    TrackBits bits;
    ReadScan scan;
    int cellQuarters = 16;

    int64_t cellsBy(Cycle c) const;        // cells complete at cycle c
    Cycle cycleOf(int64_t cell) const;     // cycle at which a cell is complete
    int64_t firstCellFrom(Cycle c) const;  // first cell complete at c or later
    uint8_t byteEndingAt(int64_t cell) const;
    std::optional<int64_t> nextReady(int64_t from) const;  // read mode's byte cells
    std::optional<int64_t> lastReady(int64_t upTo) const;
    bool inSyncAfter(int64_t cell) const;
    int64_t nextSenseChange(int64_t cell) const;  // first later cell after which SYNC differs
  };

  const Surface& here() const { return surfaces_[static_cast<size_t>(halfTrack_)]; }
  Surface& here() { return surfaces_[static_cast<size_t>(halfTrack_)]; }
  int stepped(int phase) const;
  std::optional<int64_t> nextReadyCell(int64_t from) const;  // in the current mode
  std::optional<int64_t> lastReadyCell(int64_t upTo) const;
  void finishWrite();

  DiskImage& disk_;
  std::vector<Surface> surfaces_;  // by half-track
  int halfTrack_ = kPowerOnHalfTrack;
  int phase_ = kPowerOnHalfTrack & kPhaseMask;
  bool motor_ = false;
  bool writing_ = false;
  bool protected_ = false;
  bool written_ = false;     // bits changed in this write session
  Cycle since_ = 0;          // head, motor and mode as they are now from this cycle
  int64_t writeAnchor_ = 0;  // the read byte cell the write rhythm counts on from
};

}  // namespace sim
