// Writes a disk as a G64 image, the GCR bit stream of every track, for tests and demos, apart
// from the simulated drive's code: each track laid out from the rules of the 1541's format (N:)
// as the drive's DOS source writes it:
//   per sector: 5 sync bytes $FF (6 before sector 0), the header (block id $08, checksum,
//   sector, track, id2, id1, $0F, $0F) in GCR, 9 bytes $55, 5 sync bytes, the data block
//   ($07, 256 bytes, checksum, $00, $00) in GCR, and after each sector but the last a gap of
//   8, 18, 12 or 9 bytes $55 by zone; the rest of the track's bytes (7,692, 7,142, 6,666 or
//   6,250: a revolution at the zone's bit rate) $55.
// The image: "GCR-1541", version 0, 84 half-track entries, 7,928 bytes the longest track, the
// track offsets, the speed zones (3 for tracks 1-17 down to 0 for 31-35), then each track as its
// length and its bytes in a record of 7,930 bytes. Half-tracks are left empty.
#pragma once

#include <cstdint>
#include <vector>

#include "d64build/d64builder.h"

namespace d64 {

// A half-track's own bytes and speed zone, to put something between two tracks (or to give a
// track another zone than its own).
struct G64Track {
  int halfTrack = 0;  // 2-85: track t is 2t
  std::vector<uint8_t> bytes;
  int speedZone = 0;
};

// The GCR bytes of one track of the disk as the format lays it out.
std::vector<uint8_t> formattedTrack(const Builder& disk, int track);
// The whole disk, tracks 1-35, with `extra` put over what the disk gives.
std::vector<uint8_t> g64Image(const Builder& disk, const std::vector<G64Track>& extra = {});

}  // namespace d64
