// 1541 disk geometry and the D64 image layout.
#include "image/image.h"

// clang-format off
// Four speed zones: the outer tracks hold more sectors.
const uint8_t SectorsPerTrack[40] = {
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,  // tracks 1-17
    19, 19, 19, 19, 19, 19, 19,                                          // tracks 18-24
    18, 18, 18, 18, 18, 18,                                              // tracks 25-30
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17};                             // tracks 31-40

// The sector step of the high-speed read; each step is prime to its track's sector count, so the
// step order visits every sector once, far enough apart for the PC to take each in turn.
const uint8_t TrackInterleave[40] = {
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,  // tracks 1-17
    10, 10, 10, 10, 10, 10, 10,                                          // tracks 18-24
    11, 11, 11, 11, 11, 11,                                              // tracks 25-30
     9,  9,  9,  9,  9,  9,  9,  9,  9,  9};                             // tracks 31-40
// clang-format on

uint8_t ErrorInfo[1024];

uint16_t sectorIndex(int track, int sector) {
  unsigned index = 0;
  for (int t = 1; t < track && t <= 40; ++t) index += SectorsPerTrack[t - 1];
  return static_cast<uint16_t>(index + sector);
}

uint32_t imageOffset(int track, int sector) {
  return uint32_t{sectorIndex(track, sector)} * 256;
}

// Four bytes per track from byte 4 * track: the free count, then a bitmap in which a set bit
// marks a free sector.
bool isSectorFree(const uint8_t* bam, int track, int sector) {
  return (bam[4 * track + 1 + sector / 8] >> (sector % 8)) & 1;
}

void stepOrder(int track, uint8_t* order) {
  stepOrderBy(track, TrackInterleave[track - 1], order);
}

void stepOrderBy(int track, int step, uint8_t* order) {
  const unsigned n = SectorsPerTrack[track - 1];
  uint16_t s = 0;
  for (unsigned i = 0; i < n; ++i) {
    order[i] = static_cast<uint8_t>(s);
    s = static_cast<uint16_t>(s + step) % n;
  }
}
