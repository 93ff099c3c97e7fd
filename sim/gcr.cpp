/*
 * Turns the 256-byte sectors of a disk image's track into the ring of GCR bits that passes under
 * the head, and turns such a ring back into sectors. On the way out, encodeTrack builds each
 * header and data block, applies the damage its result code asks for, and lays the encoded bytes
 * around the ring from a start that depends on the track. On the way back, scanTrack finds the
 * syncs and byte boundaries, decodeTrack pairs each good header with the block after it, and
 * storeTrack copies the accepted sectors into the image. Both directions share the zone table and
 * the block formats.
 */
#include "sim/gcr.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "sim/disk.h"

namespace sim {

namespace {

constexpr std::array<uint8_t, 16> kCodes = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                            0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Inverts kCodes at compile time. The 16 five-bit values that are no code keep -1, which is how
// decoding recognizes bad GCR.
constexpr std::array<int8_t, 32> nybbleTable() {
  std::array<int8_t, 32> table{};
  table.fill(-1);
  for (int n = 0; n < 16; ++n) table[kCodes[n]] = static_cast<int8_t>(n);
  return table;
}
constexpr std::array<int8_t, 32> kNybbles = nybbleTable();

// A revolution at 300 rpm is 200,000 us = 800,000 quarter cycles.
constexpr uint32_t kRevolutionQuarters = 800000;
// The division drops the fraction: 800000 / 13 gives 61538 bits for the outermost zone, which is
// not a whole number of bytes.
constexpr Zone zone(int sectors, int cellQuarters, int density) {
  return {sectors, cellQuarters, density, kRevolutionQuarters / cellQuarters};
}
constexpr std::array<Zone, 4> kZones = {zone(21, 13, 3), zone(19, 14, 2), zone(18, 15, 1),
                                        zone(17, 16, 0)};
constexpr std::array<int, 4> kZoneFirstTrack = {1, 18, 25, 31};

constexpr int kBamId = 0xA2;
constexpr int kRunToSync = 10;  // 1 bits in a row that the read circuit takes as a sync

// A hash of the track number: where its sector 0 begins.
uint32_t startOf(int track, uint32_t bits) {
  // The result depends on nothing but the track and its length, so encoding a track again puts its
  // sectors at the same angle.
  uint32_t h = static_cast<uint32_t>(track) * 0x9E3779B1u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h % bits;
}

// ---- One sector on its way to the surface, with its damage.
struct SectorBlocks {
  bool syncs = true;
  std::array<uint8_t, kHeaderBytes> header{};
  std::array<uint8_t, kDataBlockBytes> data{};
  // A flag rather than a changed byte, because this damage exists only in the encoded form:
  // appendSector applies it after gcrEncode.
  bool badGcr = false;
};

constexpr int kHeaderChecksum = 1;
constexpr int kHeaderId2 = 4;
constexpr int kHeaderId1 = 5;
constexpr int kDataChecksum = 257;
constexpr int kBadGcrFirst = 5;  // the GCR bytes of the second group: data bytes 3-6

uint16_t idKey(DiskId id) {
  return static_cast<uint16_t>(id.id1 << 8 | id.id2);
}

uint8_t headerChecksum(const std::array<uint8_t, kHeaderBytes>& h) {
  return static_cast<uint8_t>(h[2] ^ h[3] ^ h[kHeaderId2] ^ h[kHeaderId1]);
}

struct Damage {
  uint8_t code;
  void (*apply)(SectorBlocks&);
};
// Result codes and the damage that provokes them. A code without an entry, such as 0x01, leaves
// the sector intact.
constexpr Damage kDamage[] = {
    {0x02, [](SectorBlocks& b) { b.header[0] = 0x00; }},
    {0x03, [](SectorBlocks& b) { b.syncs = false; }},
    {0x04, [](SectorBlocks& b) { b.data[0] = 0x00; }},
    {0x05, [](SectorBlocks& b) { b.data[kDataChecksum] ^= 0xFF; }},
    {0x06, [](SectorBlocks& b) { b.badGcr = true; }},
    {0x09, [](SectorBlocks& b) { b.header[kHeaderChecksum] ^= 0xFF; }},
    {0x0B,
     [](SectorBlocks& b) {
       // Both ID bytes are inverted and the checksum is made to fit, so that the header differs in
       // its ID alone and does not show up as a checksum error.
       b.header[kHeaderId2] ^= 0xFF;
       b.header[kHeaderId1] ^= 0xFF;
       b.header[kHeaderChecksum] = headerChecksum(b.header);
     }},
};

void damage(SectorBlocks& blocks, uint8_t code) {
  for (const Damage& d : kDamage) {
    if (d.code == code) d.apply(blocks);
  }
}

void appendRun(std::vector<uint8_t>& out, uint8_t value, int count) {
  out.insert(out.end(), static_cast<size_t>(count), value);
}

void appendSector(std::vector<uint8_t>& out, const SectorBlocks& b, int gap) {
  // Without syncs the same number of gap bytes is written, so the sectors that follow keep their
  // places on the track.
  const uint8_t sync = b.syncs ? kSyncByte : kGapByte;
  appendRun(out, sync, kSyncBytes);
  const std::vector<uint8_t> header = gcrEncode(b.header);
  out.insert(out.end(), header.begin(), header.end());
  appendRun(out, kGapByte, kHeaderGapBytes);
  appendRun(out, sync, kSyncBytes);
  std::vector<uint8_t> data = gcrEncode(b.data);
  // Five GCR bytes are exactly one group, so one group of four bytes is spoiled and its neighbours
  // still decode. 00000 is not in kCodes, so gcrDecode must fail here.
  if (b.badGcr) std::fill_n(data.begin() + kBadGcrFirst, 5, 0x00);
  out.insert(out.end(), data.begin(), data.end());
  appendRun(out, kGapByte, gap);
}

// ---- Reading the blocks back: the bytes between two syncs, as the DOS gets them.
using Block = std::vector<uint8_t>;

// Block i holds the bytes that end before sync i is recognized. Block 0 therefore follows the sync
// just before origin, which is the last one in the scan, and there are as many blocks as syncs.
std::vector<Block> blocksOf(const TrackBits& bits, const ReadScan& scan) {
  std::vector<Block> blocks(scan.syncs.size());
  const uint32_t size = bits.size();
  size_t block = 0;
  for (uint32_t r : scan.readyAt) {
    while (block < scan.syncs.size() && r > scan.syncs[block].first) ++block;
    if (block == blocks.size()) break;
    // r is the position of a byte's last bit, so the byte starts 7 bits earlier. Adding size first
    // keeps the unsigned subtraction from going below zero.
    blocks[block].push_back(bits.byteAt((scan.origin + r + size - 7) % size));
  }
  return blocks;
}

// Accepts a header only if it is long enough, is valid GCR, names this track and a sector that
// exists on it, and has the right checksum. The ID is not judged here; storeTrack does that.
// *header may be filled even when the result is false.
bool decodeHeader(const Block& block, int track, std::array<uint8_t, kHeaderBytes>* header) {
  std::vector<uint8_t> h;
  if (block.size() < kHeaderGcrBytes || !gcrDecode(std::span(block).first(kHeaderGcrBytes), &h)) {
    return false;
  }
  std::copy_n(h.begin(), kHeaderBytes, header->begin());
  return h[0] == kHeaderId && h[3] == track && h[2] < DiskImage::sectorsPerTrack(track) &&
         h[kHeaderChecksum] == headerChecksum(*header);
}

bool decodeData(const Block& block, std::array<uint8_t, 256>* data) {
  std::vector<uint8_t> d;
  if (block.size() < kDataGcrBytes || !gcrDecode(std::span(block).first(kDataGcrBytes), &d)) {
    return false;
  }
  uint8_t sum = 0;
  for (int i = 1; i <= 256; ++i) sum ^= d[i];
  // The copy is made before the verdict, so *data means something only when the function returns
  // true.
  std::copy_n(d.begin() + 1, 256, data->begin());
  return d[0] == kDataId && d[kDataChecksum] == sum;
}

}  // namespace

// ---- GCR

uint8_t gcrCode(int nybble) {
  return kCodes[nybble & 0x0F];
}

int gcrNybble(uint8_t code) {
  return kNybbles[code & 0x1F];
}

void gcrEncodeGroup(const uint8_t in[4], uint8_t out[5]) {
  uint64_t v = 0;
  // Each byte adds ten bits, high nybble first, making 40 in all. For 08 00 00 00 the first two
  // codes are 01010 and 01001, and the group comes out as 52 54 A5 29 4A.
  for (int i = 0; i < 4; ++i) v = (v << 10) | (gcrCode(in[i] >> 4) << 5) | gcrCode(in[i]);
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(v >> (32 - 8 * i));
}

bool gcrDecodeGroup(const uint8_t in[5], uint8_t out[4]) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = (v << 8) | in[i];
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const int high = gcrNybble(static_cast<uint8_t>(v >> (35 - 10 * i)));
    const int low = gcrNybble(static_cast<uint8_t>(v >> (30 - 10 * i)));
    valid = valid && high >= 0 && low >= 0;
    // A bad code counts as nybble 0, so the output is always filled and only the return value
    // tells of the error.
    out[i] = static_cast<uint8_t>((std::max(high, 0) << 4) | std::max(low, 0));
  }
  return valid;
}

std::vector<uint8_t> gcrEncode(std::span<const uint8_t> bytes) {
  // Rounds up to whole groups: a last group of fewer than four bytes is filled with zeros, so 5
  // bytes become 10 GCR bytes.
  const size_t groups = (bytes.size() + 3) / 4;
  std::vector<uint8_t> out(groups * 5);
  for (size_t g = 0; g < groups; ++g) {
    uint8_t in[4] = {};
    std::copy_n(bytes.begin() + 4 * g, std::min<size_t>(4, bytes.size() - 4 * g), in);
    gcrEncodeGroup(in, &out[5 * g]);
  }
  return out;
}

bool gcrDecode(std::span<const uint8_t> gcr, std::vector<uint8_t>* bytes) {
  const size_t groups = gcr.size() / 5;
  bytes->assign(groups * 4, 0);
  bool valid = true;
  for (size_t g = 0; g < groups; ++g) {
    // The decode stands to the left of && so that the groups after a bad one are still decoded.
    // GCR bytes beyond the last whole group are ignored.
    valid = gcrDecodeGroup(&gcr[5 * g], &(*bytes)[4 * g]) && valid;
  }
  return valid;
}

// ---- Zones and layout

const Zone& zoneOf(int track) {
  // Searches from the innermost zone outward: track 24 is below 31 and 25 but not below 18, giving
  // the 19-sector zone. Tracks beyond the table fall into the nearest end zone.
  size_t z = kZones.size() - 1;
  while (z > 0 && track < kZoneFirstTrack[z]) --z;
  return kZones[z];
}

uint32_t TrackLayout::sectorStart(int s) const {
  uint32_t offset = 0;
  // Must add up the same lengths that appendSector writes, since encodeTrack places the sectors
  // simply one after the other.
  for (int i = 0; i < s; ++i) offset += 8u * static_cast<uint32_t>(kSectorGcrBytes + gaps[i]);
  return (start + offset) % bits;
}

TrackLayout trackLayout(int track) {
  const Zone& z = zoneOf(track);
  TrackLayout layout;
  layout.sectors = z.sectors;
  layout.bits = z.bits;
  layout.start = startOf(track, z.bits);
  layout.tailBits = z.bits % 8;
  const int room = static_cast<int>(z.bits / 8) - z.sectors * kSectorGcrBytes;
  for (int s = 0; s < z.sectors; ++s) {
    // The difference of two rounded-down running totals spreads the spare bytes evenly and loses
    // none: a room of 10 over 4 sectors gives gaps of 2, 3, 2 and 3.
    layout.gaps.push_back((s + 1) * room / z.sectors - s * room / z.sectors);
  }
  return layout;
}

DiskId diskIdOf(const DiskImage& disk) {
  const uint8_t* bam = disk.sector(DiskImage::kDirTrack, 0);
  return {bam[kBamId], bam[kBamId + 1]};
}

std::array<uint8_t, kHeaderBytes> headerBlock(int track, int sector, DiskId id) {
  // The second ID character comes before the first on the surface. The checksum starts as 0 and is
  // filled in once the bytes it covers are in place.
  std::array<uint8_t, kHeaderBytes> h = {
      kHeaderId, 0,   static_cast<uint8_t>(sector), static_cast<uint8_t>(track), id.id2, id.id1,
      0x0F,      0x0F};
  h[kHeaderChecksum] = headerChecksum(h);
  return h;
}

std::array<uint8_t, kDataBlockBytes> dataBlock(const uint8_t* data) {
  std::array<uint8_t, kDataBlockBytes> block{};
  block[0] = kDataId;
  std::copy_n(data, 256, block.begin() + 1);
  uint8_t sum = 0;
  for (int i = 0; i < 256; ++i) sum ^= data[i];
  block[kDataChecksum] = sum;
  return block;
}

// ---- Bit stream

bool TrackBits::bit(uint32_t i) const {
  // An empty store stands for a blank ring, which reads as all zeros. Positions past the end wrap
  // around.
  if (bytes_.empty()) return false;
  if (i >= size_) i %= size_;
  return (bytes_[i >> 3] >> (7 - (i & 7))) & 1;
}

void TrackBits::setBit(uint32_t i, bool one) {
  if (bytes_.empty()) {
    // Writing a 0 to a blank ring changes nothing, so storage is allocated only when the first 1
    // arrives.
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
    // With shift 0 the byte lies in one stored byte, and the next one may be past the end of the
    // store, so it is not touched.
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
    // Marks the neighbouring bits that must survive. With shift 3 the new byte covers 0x1FE0 of
    // the 16-bit pair, so the top 3 bits of the first byte and the low 5 of the second are kept.
    const uint32_t keep = ~(0xFF00u >> shift);
    const uint32_t put = static_cast<uint32_t>(value) << (8 - shift);
    bytes_[i >> 3] = static_cast<uint8_t>((((bytes_[i >> 3] << 8) & keep) | put) >> 8);
    if (shift) {
      uint8_t& low = bytes_[(i >> 3) + 1];
      low = static_cast<uint8_t>((low & keep) | (put & 0xFF));
    }
    return;
  }
  // A byte that crosses the end of the ring goes in bit by bit, and setBit wraps each position.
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
  // A ring with no 0 at all has no byte boundary to find, so it is reported as one endless sync
  // or, if too short, as nothing.
  if (zero == size) {
    if (size >= kRunToSync) scan.kind = ReadScan::Kind::kAllSync;
    return scan;
  }
  uint32_t run = 0;
  bool found = false;
  // Runs up to and including i == size, which is the starting 0 again, so a run of 1s that reaches
  // right up to it is also checked.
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
  for (uint32_t r = 0; r < size; ++r) {
    run = bits.bit(scan.origin + r) ? run + 1 : 0;
    // From the tenth 1 on, the bit counter is held at 0, so the first 0 after the sync becomes bit
    // 1 of a new byte, ready 7 positions later. An unfinished byte before the sync is dropped. The
    // first sync entry is made at the tenth 1, and its end moves along with the run.
    if (run >= kRunToSync) {
      if (run == kRunToSync) scan.syncs.push_back({r, r});
      scan.syncs.back().last = r;
      count = 0;
    } else if (++count == 8) {
      scan.readyAt.push_back(r);
      count = 0;
    }
  }
  return scan;
}

// ---- D64 track <-> bit stream

TrackBits encodeTrack(const DiskImage& disk, int track) {
  const TrackLayout layout = trackLayout(track);
  TrackBits bits(layout.bits);
  // A track the image does not have gives a blank ring of the right length.
  if (!disk.valid(track, 0)) return bits;
  const DiskId id = diskIdOf(disk);
  std::vector<uint8_t> bytes;
  bytes.reserve(layout.bits / 8);
  for (int s = 0; s < layout.sectors; ++s) {
    SectorBlocks blocks;
    blocks.header = headerBlock(track, s, id);
    blocks.data = dataBlock(disk.sector(track, s));
    damage(blocks, disk.resultCode(track, s));
    appendSector(bytes, blocks, layout.gaps[s]);
  }
  uint32_t at = layout.start;
  for (uint8_t b : bytes) {
    bits.putByte(at, b);
    at += 8;
  }
  // The bits left over after the last whole byte alternate 0 and 1, so they cannot add up to a
  // sync. A 61538-bit track has two of them.
  for (uint32_t i = 0; i < layout.tailBits; ++i) bits.setBit(at + i, i % 2 == 1);
  return bits;
}

std::vector<DecodedSector> decodeTrack(const TrackBits& bits, int track) {
  const ReadScan scan = scanTrack(bits);
  const std::vector<Block> blocks = blocksOf(bits, scan);
  std::vector<DecodedSector> sectors;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::array<uint8_t, kHeaderBytes> header;
    DecodedSector sector;
    if (decodeHeader(blocks[i], track, &header) &&
        decodeData(blocks[(i + 1) % blocks.size()], &sector.data)) {
      sector.sector = header[2];
      sector.id = {header[kHeaderId1], header[kHeaderId2]};
      sectors.push_back(sector);
    }
  }
  return sectors;
}

// Writes back what can be read. A sector that does not decode keeps its old contents and result
// code in the image, and the return value counts the sectors copied.
int storeTrack(const TrackBits& bits, int track, DiskImage& disk) {
  if (!disk.valid(track, 0)) return 0;
  const std::vector<DecodedSector> sectors = decodeTrack(bits, track);
  if (sectors.empty()) return 0;
  std::map<uint16_t, int> votes;
  for (const DecodedSector& s : sectors) ++votes[idKey(s.id)];
  // Sectors whose ID differs from the most frequent one on the track are not stored. On a tie the
  // smallest key wins, because max_element returns the first maximum and the map is sorted.
  const auto majority = std::max_element(votes.begin(), votes.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
  int stored = 0;
  for (const DecodedSector& s : sectors) {
    if (idKey(s.id) != majority->first) continue;
    std::memcpy(disk.sector(track, s.sector), s.data.data(), s.data.size());
    // The sector has just decoded without error, so an earlier error code no longer applies;
    // otherwise the next encodeTrack would put the damage back.
    if (disk.hasErrorInfo()) disk.setResultCode(track, s.sector, 0x01);
    ++stored;
  }
  return stored;
}

}  // namespace sim
