/*
 * Fills the half-track positions of a disk from a sector image or a G64, and decodes them back
 * into an image. Both builders first lay a blank track at its zone's rate, then replace what the
 * source supplies, so positions without data stay blank. Start angles depend only on seed,
 * half-track and ring size.
 */
#include "sim/disk/surface.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "sim/disk/d64_track.h"
#include "sim/disk/disk.h"
#include "sim/disk/g64.h"

namespace sim {

namespace {

// Each step can be undone, so different inputs give different 64-bit results.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The angle every track has had here from the start: a hash of the track's number.
uint32_t fixedStart(uint32_t key, uint32_t cells) {
  uint32_t h = key * 0x9E3779B1u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h % cells;
}

WrittenTrack blankTrack(int halfTrack, uint64_t seed) {
  // Halving rounds down: half-track 35, between tracks 17 and 18, takes track 17's zone.
  const Zone& z = zoneOf(halfTrack / 2);
  return {TrackBits(z.bits), z.density, trackStart(seed, halfTrack, z.bits)};
}

}  // namespace

uint32_t trackStart(uint64_t seed, int halfTrack, uint32_t cells) {
  if (cells == 0) return 0;
  if (seed == 0) {
    // Half-tracks get keys no track number has.
    const uint32_t key =
        static_cast<uint32_t>(halfTrack % 2 == 0 ? halfTrack / 2 : 1000 + halfTrack);
    return fixedStart(key, cells);
  }
  // The seed is mixed before the half-track goes in; a plain XOR would give seed 2 at half-track 5
  // the same hash as seed 5 at half-track 2.
  return static_cast<uint32_t>(mix(mix(seed) ^ static_cast<uint64_t>(halfTrack)) % cells);
}

DiskSurface::DiskSurface() {
  // Entries 0 and 1 are filler, so that the index is the half-track itself.
  for (int h = 0; h <= kLastHalfTrack; ++h) {
    tracks_.push_back(blankTrack(std::max(h, kFirstHalfTrack), 0));
  }
}

const WrittenTrack& DiskSurface::track(int halfTrack) const {
  return tracks_[static_cast<size_t>(std::clamp(halfTrack, kFirstHalfTrack, kLastHalfTrack))];
}

WrittenTrack& DiskSurface::track(int halfTrack) {
  return tracks_[static_cast<size_t>(std::clamp(halfTrack, kFirstHalfTrack, kLastHalfTrack))];
}

DiskSurface DiskSurface::fromImage(const DiskImage& disk, uint64_t seed) {
  DiskSurface s;
  for (int h = kFirstHalfTrack; h <= kLastHalfTrack; ++h) {
    WrittenTrack& t = s.track(h);
    t = blankTrack(h, seed);
    if (h % 2 == 0) t.bits = encodeTrack(disk, h / 2);
  }
  return s;
}

DiskSurface DiskSurface::fromG64(const G64Image& g64, uint64_t seed) {
  DiskSurface s;
  for (int h = kFirstHalfTrack; h <= kLastHalfTrack; ++h) {
    WrittenTrack& t = s.track(h);
    t = blankTrack(h, seed);
    const G64Image::Track* stored = g64.track(h);
    if (!stored) continue;
    // A revolution of cells at the track's speed zone, its bits from the first: a track stored
    // shorter leaves the rest unwritten, one stored longer overlapped its own beginning.
    const uint32_t cells = zoneOfDensity(stored->speedZone).bits;
    const size_t kept = std::min<size_t>(stored->bytes.size(), (cells + 7) / 8);
    std::vector<uint8_t> bytes(stored->bytes.begin(),
                               stored->bytes.begin() + static_cast<long>(kept));
    // At 61,538 cells the last of 7,693 bytes holds 2 bits, and the mask 0xC0 clears the other 6.
    // Left set, they would make equal rings compare unequal.
    if (kept * 8 > cells) bytes.back() &= static_cast<uint8_t>(0xFF00 >> (cells % 8));
    t.bits = TrackBits(cells, std::move(bytes));
    t.density = stored->speedZone;
    // The named zone may hold a different number of cells than blankTrack assumed, so the start is
    // worked out again to lie inside this ring.
    t.start = trackStart(seed, h, cells);
  }
  return s;
}

DiskImage DiskSurface::decodedImage() const {
  constexpr int kLongTracks = 40;
  bool long40 = false;
  for (int t = DiskImage::kDosTracks + 1; t <= kLongTracks; ++t) {
    long40 = long40 || !decodeTrack(track(2 * t).bits, t).empty();
  }
  DiskImage image;
  if (long40) {
    std::string reason;
    image.load(std::vector<uint8_t>(DiskImage::kSectors40 * DiskImage::kSectorSize, 0), &reason);
  }
  for (int t = 1; t <= image.tracks(); ++t) {
    const TrackBits& bits = track(2 * t).bits;
    const int stored = storeTrack(bits, t, image);
    if (stored == DiskImage::sectorsPerTrack(t)) continue;
    // The sectors storeTrack took are those of the track's ID; the others were not found.
    std::map<uint16_t, std::set<int>> byId;
    for (const DecodedSector& s : decodeTrack(bits, t))
      byId[s.id.id1 << 8 | s.id.id2].insert(s.sector);
    std::set<int> found;
    for (const auto& [id, sectors] : byId) {
      // On a tie the lower ID stays, as the map ascends and only a larger set replaces it.
      if (sectors.size() > found.size()) found = sectors;
    }
    for (int s = 0; s < DiskImage::sectorsPerTrack(t); ++s) {
      // With nothing decoded, found is empty and each sector of the track gets the code.
      if (!found.count(s)) image.setResultCode(t, s, 0x02);
    }
  }
  return image;
}

}  // namespace sim
