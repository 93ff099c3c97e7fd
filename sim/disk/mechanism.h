// The 1541's disk mechanism as VIA 2 sees it: the surface under the head on the stepper, the
// turning disk, the read circuit (SYNC, byte-ready and the byte read) and writing.
//
// Time is in drive cycles (1 MHz). The disk turns all the time, whether the motor is on or not,
// so where the head is on a track follows from the cycle count alone (sim/disk/spindle.h). What the
// head reads is the read circuit's view of the written tracks it hears at the density selected
// by port B bits 5-6 (sim/disk/read_circuit.h): on a track, that track; between two, both. Each
// view is worked out once (again after a write), with the positions of its bytes and syncs, so that
// every query is in closed form and the board may ask about a cycle millions of cycles on
// without the mechanism stepping through them.
//
// The motor only gates the outputs: without it no SYNC and no byte-ready.
//
// Writing goes onto the head's own half-track on the cells of the density's clock: the track is
// first taken over as the head read it there (at another density, or a half-track it heard its
// neighbours on, the view becomes what is written), so that what is not overwritten reads back
// as it read before.
//
// The board calls setControl on every change of the outputs, before it asks about later
// cycles; byte-ready events from before the last change of head, density, motor or mode are
// not reported (they belonged to the state before it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/disk/disk.h"
#include "sim/disk/read_circuit.h"
#include "sim/disk/spindle.h"
#include "sim/disk/surface.h"

namespace sim {

class DiskMechanism {
 public:
  using Cycle = uint64_t;  // drive cycles, 1 MHz, non-decreasing between calls
  static constexpr Cycle kNoEvent = ~Cycle{0};

  static constexpr int kOuterHalfTrack = DiskSurface::kFirstHalfTrack;
  static constexpr int kInnerHalfTrack = DiskSurface::kLastHalfTrack;
  static constexpr int kPowerOnHalfTrack = 36;  // track 18

  // Port B bits.
  static constexpr uint8_t kPhaseMask = 0x03;
  static constexpr uint8_t kMotor = 0x04;
  static constexpr uint8_t kWritable = 0x10;  // input: 0 = write protected
  static constexpr int kDensityShift = 5;     // bits 5-6
  static constexpr uint8_t kNoSync = 0x80;    // input: 0 while in sync

  // The image's own surface (seed 0) at 300 rpm.
  explicit DiskMechanism(DiskImage& disk);
  // Any surface on any spindle; what is written on tracks the image has reaches the image.
  DiskMechanism(DiskImage& disk, DiskSurface surface, Spindle spindle);

  // VIA 2 port B's output pins (bits 0-1 stepper phase, 2 motor, 3 LED, 5-6 density) and CB2
  // (writeMode = CB2 low) from cycle now on. Leaving write mode (or the track or density,
  // while writing) decodes the written track back into the image.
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
  int density() const { return density_; }
  bool motorOn() const { return motor_; }
  bool writeMode() const { return writing_; }
  void setWriteProtect(bool on) { protected_ = on; }
  bool writeProtected() const { return protected_; }
  // What is written at a half-track (2-84) as it is now.
  const WrittenTrack& written(int halfTrack) const { return surface_.track(halfTrack); }
  const TrackBits& surface(int halfTrack) const { return written(halfTrack).bits; }
  const Spindle& spindle() const { return spindle_; }

  // The read circuit's view under the head now, and when its cells pass: cell k (counted from
  // cycle 0 on the view's ring) is bit (k - start) of the view, complete at cycleOf(k).
  const ReadView& view() const;
  int64_t cellsBy(Cycle c) const;  // cells complete at cycle c
  Cycle cycleOf(int64_t cell) const;

 private:
  const ReadView& viewAt(int halfTrack, int density) const;
  void forgetViews(int halfTrack);
  int stepped(int phase) const;
  void takeTrackForWriting();
  void finishWrite();

  int64_t firstCellFrom(Cycle c) const;  // first cell complete at c or later
  uint8_t byteEndingAt(int64_t cell) const;
  std::optional<int64_t> nextReady(int64_t from) const;  // read mode's byte cells
  std::optional<int64_t> lastReady(int64_t upTo) const;
  bool inSyncAfter(int64_t cell) const;
  int64_t nextSenseChange(int64_t cell) const;  // first later cell after which SYNC differs
  std::optional<int64_t> nextReadyCell(int64_t from) const;  // in the current mode
  std::optional<int64_t> lastReadyCell(int64_t upTo) const;

  DiskImage& disk_;
  DiskSurface surface_;
  Spindle spindle_;
  // Views by half-track and density, worked out when first needed.
  mutable ReadCircuit circuit_;
  mutable std::vector<std::optional<ReadView>> views_;
  mutable const ReadView* here_ = nullptr;     // the one under the head, once looked up
  mutable std::optional<Spindle::Ring> ring_;  // and the timing of its cells
  int halfTrack_ = kPowerOnHalfTrack;
  int phase_ = kPowerOnHalfTrack & kPhaseMask;
  int density_ = 0;
  bool motor_ = false;
  bool writing_ = false;
  bool protected_ = false;
  bool written_ = false;     // bits changed in this write session
  Cycle since_ = 0;          // head, density, motor and mode as they are now from this cycle
  int64_t writeAnchor_ = 0;  // the read byte cell the write rhythm counts on from
};

}  // namespace sim
