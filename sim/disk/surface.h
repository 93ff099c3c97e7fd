// The magnetic surface of a disk: what is written at each half-track position the head can
// reach (2-84, track t at 2t), the bit rate it was written at, and where on the revolution it
// begins. A 1541 has no index hole, so nothing ties one track's angle to another's: the angles
// come from a seed.
//
// A D64 gives the tracks the DOS's format and writes would have left (sim/disk/d64_track.h) at
// their zones' rates, and nothing between them; a G64 gives its tracks and half-tracks as they
// stand, each a revolution at the speed zone it names (a track stored shorter than that leaves the
// rest unwritten; one stored longer had overlapped its own beginning, and the overlap is dropped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/disk/track.h"

namespace sim {

class DiskImage;
class G64Image;

// One written track: its bits share out a revolution evenly, at the bit rate it was written at.
struct WrittenTrack {
  TrackBits bits;      // blank: never written
  int density = 0;     // that bit rate, as VIA 2 port B bits 5-6 select it
  uint32_t start = 0;  // the cell of the revolution (of bits.size()) at which bit 0 begins
};

// Where bit 0 of a ring of `cells` at a half-track lies on the revolution. Seed 0 gives every
// track the fixed angle it has always had here (a hash of its number); other seeds others.
uint32_t trackStart(uint64_t seed, int halfTrack, uint32_t cells);

class DiskSurface {
 public:
  static constexpr int kFirstHalfTrack = 2;  // track 1: the stop going outward
  static constexpr int kLastHalfTrack = 84;  // the stop going inward

  // Every half-track blank, each at its zone's rate.
  DiskSurface();
  static DiskSurface fromImage(const DiskImage& disk, uint64_t seed = 0);
  static DiskSurface fromG64(const G64Image& g64, uint64_t seed = 0);

  // The sectors its tracks 1-35 (1-40 when it has sectors there) give as the DOS reads them;
  // a sector not found gets the error code $02. What a G64 holds as a D64.
  DiskImage decodedImage() const;

  // Half-tracks outside 2-84 count as the nearest.
  const WrittenTrack& track(int halfTrack) const;
  WrittenTrack& track(int halfTrack);

 private:
  std::vector<WrittenTrack> tracks_;  // by half-track
};

}  // namespace sim
