#include "sim/disk/track.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace sim {

namespace {

// A revolution at 300 rpm is 200,000 us = 800,000 quarter cycles. The format's gaps are what
// the DOS computes from its own measure of the track (LCCFMT): (bytes - 358 x sectors) /
// sectors, the bytes being twice those it counts in half a revolution (for tracks 18-24 it
// counts 3,572, a little over half of the 7,142.75 there are, and so comes to 18, not 17).
constexpr uint32_t kRevolutionQuarters = 800000;
constexpr Zone zone(int sectors, int cellQuarters, int density, int formatGap) {
  return {sectors, cellQuarters, density, kRevolutionQuarters / cellQuarters, formatGap};
}
constexpr std::array<Zone, 4> kZones = {zone(21, 13, 3, 8), zone(19, 14, 2, 18),
                                        zone(18, 15, 1, 12), zone(17, 16, 0, 9)};
constexpr std::array<int, 4> kZoneFirstTrack = {1, 18, 25, 31};

constexpr int kRunToSync = 10;  // 1 bits in a row that the read circuit takes as a sync

}  // namespace

const Zone& zoneOf(int track) {
  size_t z = kZones.size() - 1;
  while (z > 0 && track < kZoneFirstTrack[z]) --z;
  return kZones[z];
}

const Zone& zoneOfDensity(int density) {
  return kZones[static_cast<size_t>(3 - (density & 3))];
}

// ---- Bit stream

bool TrackBits::bit(uint32_t i) const {
  if (bytes_.empty()) return false;
  if (i >= size_) i %= size_;
  return (bytes_[i >> 3] >> (7 - (i & 7))) & 1;
}

void TrackBits::setBit(uint32_t i, bool one) {
  if (bytes_.empty()) {
    if (!one) return;
    bytes_.assign((size_ + 7) / 8, 0);
  }
  if (i >= size_) i %= size_;
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (i & 7));
  bytes_[i >> 3] = one ? (bytes_[i >> 3] | mask) : (bytes_[i >> 3] & ~mask);
}

// Bytes that do not cross the end of the ring take the two stored bytes they span at once.
uint8_t TrackBits::byteAt(uint32_t i) const {
  if (bytes_.empty()) return 0;
  if (i >= size_) i %= size_;
  const uint32_t shift = i & 7;
  if (i + 8 <= size_) {
    const uint32_t pair = (bytes_[i >> 3] << 8) | (shift ? bytes_[(i >> 3) + 1] : 0);
    return static_cast<uint8_t>(pair >> (8 - shift));
  }
  uint8_t value = 0;
  for (uint32_t b = 0; b < 8; ++b) value = static_cast<uint8_t>((value << 1) | bit(i + b));
  return value;
}

void TrackBits::putByte(uint32_t i, uint8_t value) {
  if (bytes_.empty()) {
    if (value == 0) return;
    bytes_.assign((size_ + 7) / 8, 0);
  }
  if (i >= size_) i %= size_;
  const uint32_t shift = i & 7;
  if (i + 8 <= size_) {
    const uint32_t keep = ~(0xFF00u >> shift);
    const uint32_t put = static_cast<uint32_t>(value) << (8 - shift);
    bytes_[i >> 3] = static_cast<uint8_t>((((bytes_[i >> 3] << 8) & keep) | put) >> 8);
    if (shift) {
      uint8_t& low = bytes_[(i >> 3) + 1];
      low = static_cast<uint8_t>((low & keep) | (put & 0xFF));
    }
    return;
  }
  for (uint32_t b = 0; b < 8; ++b) setBit(i + b, (value >> (7 - b)) & 1);
}

// ---- Read circuit framing

ReadScan scanTrack(const TrackBits& bits) {
  ReadScan scan;
  const uint32_t size = bits.size();
  if (bits.blank() || size == 0) return scan;
  // Start at a 0, so that every run of 1s is seen whole; the first 0 after a sync is origin.
  uint32_t zero = 0;
  while (zero < size && bits.bit(zero)) ++zero;
  if (zero == size) {
    if (size >= kRunToSync) scan.kind = ReadScan::Kind::kAllSync;
    return scan;
  }
  uint32_t run = 0;
  bool found = false;
  for (uint32_t i = 1; i <= size && !found; ++i) {
    const uint32_t at = (zero + i) % size;
    if (bits.bit(at)) {
      ++run;
      continue;
    }
    found = run >= kRunToSync;
    if (found) scan.origin = at;
    run = 0;
  }
  if (!found) return scan;
  scan.kind = ReadScan::Kind::kSynced;
  uint32_t count = 0;
  uint32_t r = 0;
  auto step = [&](bool one) {
    run = one ? run + 1 : 0;
    if (run >= kRunToSync) {
      if (run == kRunToSync) scan.syncs.push_back({r, r});
      scan.syncs.back().last = r;
      count = 0;
    } else if (++count == 8) {
      scan.readyAt.push_back(r);
      count = 0;
    }
    ++r;
  };
  while (r < size) {
    // Eight bits at once where no sync can begin among them: one byte completes, the count goes
    // round to where it was.
    const uint8_t b = bits.byteAt(scan.origin + r);
    const uint32_t leading = static_cast<uint32_t>(std::countl_one(b));
    if (r + 8 <= size && run + leading < kRunToSync) {
      scan.readyAt.push_back(r + 7 - count);
      run = b == 0xFF ? run + 8 : static_cast<uint32_t>(std::countr_one(b));
      r += 8;
      continue;
    }
    for (int i = 7; i >= 0 && r < size; --i) step((b >> i) & 1);
  }
  return scan;
}

}  // namespace sim
