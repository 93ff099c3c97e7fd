// The drive's disk controller: a rotation model (300 rpm, zone sector slots, an arbitrary start
// angle per track) and a head that steps in half-tracks, so that a job's completion time is what
// a real 1541 would take. Read errors come from the image's error-info bytes.
//
// The numbers of the model:
// - One revolution takes 200 ms. A track of n sectors (21, 19, 18 or 17 by zone) is cut into n
//   equal slots of 200 ms / n (9.52, 10.53, 11.11, 11.76 ms); sector s's slot begins s slots
//   after the track's start angle, a fixed offset into the revolution taken from a small hash of
//   the track number (the 1541 has no index hole).
// - A job waits for the beginning of its sector's slot (the header) and is done 89 % into the
//   slot, when the data block has passed the head. On the track the head is on, a read is done
//   within one revolution plus one slot.
// - The head moves in half-tracks of 7.5 ms each (15 ms a track); when it moved, it settles for
//   18 ms before the job looks for its sector.
// - A sector whose result code is not $01 costs the DOS's retries: five more revolutions (1 s)
//   for errors of the data block ($04-$08, $0A), and another 250 ms on top for errors where no
//   header is found ($02, $03, $09, $0B, $0F and unknown codes), for which the drive also nudges
//   the head off the track and back.
// - A job for a track or sector that the disk does not have completes after 2 ms with $02.
#pragma once

#include <cstdint>

#include "sim/disk.h"
#include "sim/time.h"

namespace sim {

class DiskController {
 public:
  static constexpr Nanos kRevolution = 200 * kMilli;
  static constexpr Nanos kHalfTrackStep = 7500 * kMicro;
  static constexpr Nanos kSettle = 18 * kMilli;
  static constexpr int kDataDonePercent = 89;
  static constexpr Nanos kDataRetries = 5 * kRevolution;
  static constexpr Nanos kHeaderRetries = kDataRetries + 250 * kMilli;
  static constexpr Nanos kInvalidJob = 2 * kMilli;

  explicit DiskController(DiskImage& disk) : disk_(disk) {}

  // A read job of (track, sector) issued at `now`: moves the head, waits for the sector to pass
  // and, for a sector with a read error, for the drive's retries. Returns the completion time.
  // An invalid track or sector completes after a short time (result $02, header not found).
  Nanos startRead(int track, int sector, Nanos now);

  // Carries out the read into out[256] and returns the job result code: $01 without error, the
  // error-info code otherwise. On $05 (data checksum) the bad data is copied; on other errors
  // out is left as it was.
  uint8_t readInto(int track, int sector, uint8_t* out) const;

  // Writing (for disk commands that change the disk): the time a write job would complete.
  Nanos startWrite(int track, int sector, Nanos now);

  int headTrack() const { return halfTrack_ / 2; }
  void reset() { halfTrack_ = 36; }  // the head rests on track 18 after power-on

  // Where the revolution of `track` stands: the time at or after `from` when the slot of
  // `sector` begins to pass the head.
  static Nanos slotBegins(int track, int sector, Nanos from);
  static Nanos slotLength(int track);

 private:
  Nanos sectorPasses(int track, int sector, Nanos from) const;
  Nanos stepTo(int track, Nanos now);

  DiskImage& disk_;
  int halfTrack_ = 36;
};

}  // namespace sim
