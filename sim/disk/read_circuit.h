// The 1541's read circuit at one head position: what it makes of the flux changes passing the
// head, once round the revolution.
//
// Its clock is the density's bit cell (VIA 2 port B bits 5-6: 3.25, 3.5, 3.75 or 4 us), counted
// in quarters by a counter that never stops. Every flux change clears the bit counter; the bit
// counter's second step after that (a quarter to half a cell later, as the clock stands) shifts a
// 1 into the shift register, every fourth step after it a 0, and one that runs on for four cells
// without a change wraps round and shifts another 1 (so more than three 0s never read back as
// written). With the clock of the rate a track was written at, the circuit follows the disk's
// speed on every flux change and gives the written bits back. With another, the cells of a run
// between two changes are counted on the wrong clock: GCR has no run longer than three cells,
// so a clock cell up to 15 % longer or 7 % shorter than the track's still reads it right, while
// one an eighth or more shorter (tracks 25-30 at density 3, 31-35 at densities 3 and 2) counts
// some runs of three as four, and one almost a quarter longer (tracks 1-17 at density 0) some as
// two: garbage.
//
// A head between two tracks picks up both: their flux changes come through together, unrelated
// in angle, and what the circuit makes of the mixture is mostly noise with sync-like runs. A
// head beside a single written track reads that one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/disk/surface.h"
#include "sim/disk/track.h"

namespace sim {

struct ReadView {
  TrackBits bits;       // the bits the circuit shifts out, one a cell of its clock
  ReadScan scan;        // their framing into syncs and bytes
  uint32_t start = 0;   // the cell of the revolution (of bits.size()) at which bit 0 is read
  bool locked = false;  // the cells are those of the one track heard, bit for bit
};

class ReadCircuit {
 public:
  // heard: the written tracks under the head, one or two (blank ones add nothing); density 0-3.
  ReadView read(std::span<const WrittenTrack* const> heard, int density);

 private:
  ReadView locked(const WrittenTrack& t, int density);
  ReadView onClock(std::span<const WrittenTrack* const> heard, int density);

  // Room kept from one view to the next: a track has some 30,000 flux changes, and fresh memory
  // for them costs more than the work.
  std::vector<uint32_t> cells_, changes_, merged_;
};

// The same without keeping anything.
ReadView readTracks(std::span<const WrittenTrack* const> heard, int density);

}  // namespace sim
