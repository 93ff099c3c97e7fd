// The drive's disk controller: a rotation model (300 rpm, zone sector slots, an arbitrary start
// angle per track) and a head that steps in half-tracks, so that a job's completion time is what
// a real 1541 would take. Read errors come from the image's error-info bytes.
#pragma once

#include <cstdint>

#include "sim/disk.h"
#include "sim/time.h"

namespace sim {

class DiskController {
 public:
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

 private:
  Nanos sectorPasses(int track, int sector, Nanos from) const;
  Nanos stepTo(int track, Nanos now);

  DiskImage& disk_;
  int halfTrack_ = 36;
};

}  // namespace sim
