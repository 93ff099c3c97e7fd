/*
 * Works out when disk jobs finish by arithmetic on the time passed in: a start call feeds the
 * head's arrival time into the wait for the sector's slot. The only member changed is the head
 * position, updated when a job starts, not when it completes. Fetching the data is a separate call
 * that takes no time into account.
 */
#include "sim/controller.h"

#include <cstring>

namespace sim {

namespace {

// A fixed, arbitrary angle per track: where sector 0 begins within the revolution.
Nanos startAngle(int track) {
  uint64_t h = static_cast<uint64_t>(track) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  // One of 1000 steps of 0.2 ms, so the angle stays below one revolution.
  return (h % 1000) * (DiskController::kRevolution / 1000);
}

bool headerError(uint8_t code) {
  switch (code) {
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x0A:
      return false;
    default:
      return true;
  }
}

}  // namespace

Nanos DiskController::slotLength(int track) {
  const int n = DiskImage::sectorsPerTrack(track);
  return n > 0 ? kRevolution / static_cast<Nanos>(n) : kRevolution;
}

Nanos DiskController::slotBegins(int track, int sector, Nanos from) {
  const int n = DiskImage::sectorsPerTrack(track);
  if (n == 0) return from;
  const Nanos phase =
      (startAngle(track) + static_cast<Nanos>(sector) * kRevolution / static_cast<Nanos>(n)) %
      kRevolution;
  const Nanos now = from % kRevolution;
  // Adding a revolution keeps the difference from going negative. With phase 150 ms and from 390
  // ms, now is 190 ms, the wait is 160 ms and the slot begins at 550 ms.
  return from + (phase + kRevolution - now) % kRevolution;
}

Nanos DiskController::sectorPasses(int track, int sector, Nanos from) const {
  return slotBegins(track, sector, from) + slotLength(track) * kDataDonePercent / 100;
}

Nanos DiskController::stepTo(int track, Nanos now) {
  const int target = 2 * track;
  if (target == halfTrack_) return now;
  const int steps = target > halfTrack_ ? target - halfTrack_ : halfTrack_ - target;
  halfTrack_ = target;
  // From track 18 to 20: 4 half-tracks, 30 ms plus 18 ms.
  return now + static_cast<Nanos>(steps) * kHalfTrackStep + kSettle;
}

Nanos DiskController::startRead(int track, int sector, Nanos now) {
  // Returns before stepTo, so an invalid job leaves the head in place.
  if (!disk_.valid(track, sector)) return now + kInvalidJob;
  Nanos done = sectorPasses(track, sector, stepTo(track, now));
  const uint8_t code = disk_.resultCode(track, sector);
  if (code != 0x01) done += headerError(code) ? kHeaderRetries : kDataRetries;
  return done;
}

uint8_t DiskController::readInto(int track, int sector, uint8_t* out) const {
  const uint8_t* data = disk_.sector(track, sector);
  if (!data) return 0x02;
  const uint8_t code = disk_.resultCode(track, sector);
  if (code == 0x01 || code == 0x05) std::memcpy(out, data, DiskImage::kSectorSize);
  return code;
}

Nanos DiskController::startWrite(int track, int sector, Nanos now) {
  if (!disk_.valid(track, sector)) return now + kInvalidJob;
  return sectorPasses(track, sector, stepTo(track, now));
}

}  // namespace sim
