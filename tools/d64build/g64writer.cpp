/*
 * Turns a Builder's sectors into GCR track streams and packs them into a G64 image held in memory.
 * g64Image asks formattedTrack for each full track, lets the caller's extra tracks replace slots,
 * then writes the header, the offset and speed tables and one record per slot that has bytes.
 * formattedTrack only appends to its output, so the order of its calls is the order of the bytes
 * on the track. The disk is only read.
 */
#include "d64build/g64writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace d64 {

namespace {

constexpr std::array<uint8_t, 16> kGcr = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                          0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
constexpr int kEntries = 84;
constexpr int kMaxTrack = 7928;

struct ZoneRule {
  int firstTrack;
  int trackBytes;
  int gap;
  int speedZone;
};
// Sorted from the highest first track down, because ruleOf takes the first row that fits: track 20
// fails 31 and 25 and stops at 18.
constexpr ZoneRule kZoneRules[] = {
    {31, 6250, 9, 0}, {25, 6666, 12, 1}, {18, 7142, 18, 2}, {1, 7692, 8, 3}};

const ZoneRule& ruleOf(int track) {
  for (const ZoneRule& z : kZoneRules) {
    if (track >= z.firstTrack) return z;
  }
  return kZoneRules[3];
}

// Bytes in groups of four, each nybble as 5 bits, most significant bit first.
void appendGcr(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  // A short last group is filled up with zero bytes. The callers pass whole groups: the 8 header
  // bytes become 10, the 260 of a data block 325.
  for (size_t g = 0; g < bytes.size(); g += 4) {
    uint64_t bits = 0;
    for (size_t i = g; i < g + 4; ++i) {
      const uint8_t b = i < bytes.size() ? bytes[i] : 0;
      // Each byte adds 10 bits, so four fill 40 bits, or five output bytes. $08 gives 01010 01001,
      // and the stream starts with $52.
      bits = bits << 10 | static_cast<uint64_t>(kGcr[b >> 4]) << 5 | kGcr[b & 15];
    }
    for (int k = 4; k >= 0; --k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  }
}

void appendRun(std::vector<uint8_t>& out, uint8_t value, int count) {
  out.insert(out.end(), static_cast<size_t>(count), value);
}

void putLe(std::vector<uint8_t>& out, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> formattedTrack(const Builder& disk, int track) {
  const ZoneRule& zone = ruleOf(track);
  const uint8_t* bam = disk.sector(kDirTrack, 0);
  const uint8_t id1 = bam[0xA2], id2 = bam[0xA3];
  std::vector<uint8_t> out;
  const int sectors = sectorsPerTrack(track);
  for (int s = 0; s < sectors; ++s) {
    appendRun(out, 0xFF, s == 0 ? 6 : 5);
    const uint8_t t = static_cast<uint8_t>(track), n = static_cast<uint8_t>(s);
    appendGcr(out, {0x08, static_cast<uint8_t>(n ^ t ^ id2 ^ id1), n, t, id2, id1, 0x0F, 0x0F});
    appendRun(out, 0x55, 9);
    appendRun(out, 0xFF, 5);
    const uint8_t* data = disk.sector(track, s);
    std::vector<uint8_t> block = {0x07};
    uint8_t sum = 0;
    for (int i = 0; i < kSectorSize; ++i) {
      block.push_back(data[i]);
      sum ^= data[i];
    }
    block.insert(block.end(), {sum, 0x00, 0x00});
    appendGcr(out, block);
    if (s + 1 < sectors) appendRun(out, 0x55, zone.gap);
  }
  // The count must not go negative. Track 1 has 21 sectors of 354 bytes, one extra sync byte and
  // 20 gaps of 8, 7,595 in all, which leaves 97.
  appendRun(out, 0x55, zone.trackBytes - static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> g64Image(const Builder& disk, const std::vector<G64Track>& extra) {
  std::vector<G64Track> tracks(kEntries);
  for (int t = 1; t <= kTracks; ++t)
    tracks[2 * t - 2] = {2 * t, formattedTrack(disk, t), ruleOf(t).speedZone};
  for (const G64Track& e : extra) {
    // A later entry for the same half-track wins, one outside 2-85 is ignored, and one without
    // bytes removes the track.
    if (e.halfTrack >= 2 && e.halfTrack < 2 + kEntries) tracks[e.halfTrack - 2] = e;
  }
  const size_t tables = 12 + 8 * kEntries;
  std::vector<uint8_t> out(tables, 0);
  std::memcpy(out.data(), "GCR-1541", 8);
  out[8] = 0;
  out[9] = kEntries;
  putLe(out, 10, kMaxTrack, 2);
  for (int i = 0; i < kEntries; ++i) {
    const G64Track& t = tracks[static_cast<size_t>(i)];
    if (t.bytes.empty()) continue;
    const size_t at = out.size();
    putLe(out, 12 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(at), 4);
    putLe(out, 12 + 4 * (kEntries + static_cast<size_t>(i)), static_cast<uint32_t>(t.speedZone), 4);
    // Records have a fixed size whatever the track's length, so the first starts at 684 and the
    // second at 8,614. Longer tracks are cut to 7,928 bytes.
    out.resize(at + 2 + kMaxTrack, 0);
    putLe(out, at, static_cast<uint32_t>(std::min<size_t>(t.bytes.size(), kMaxTrack)), 2);
    std::memcpy(out.data() + at + 2, t.bytes.data(), std::min<size_t>(t.bytes.size(), kMaxTrack));
  }
  return out;
}

}  // namespace d64
