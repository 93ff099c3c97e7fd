/*
 * Converts one track between the sectors of a D64 image and the bit stream a formatted disk
 * carries. encodeTrack builds each sector's header and data block, damages them as the sector's
 * result code asks, then turns them into GCR between syncs and gaps. decodeTrack splits a scanned
 * stream at its syncs and pairs each header with the block after it; storeTrack writes the result
 * into the image. Both directions rely on the same block layout and checksums, so a change to one
 * side needs the other changed too.
 */
#include "sim/disk/d64_track.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "sim/disk/disk.h"
#include "sim/disk/gcr.h"

namespace sim {

namespace {

constexpr int kBamId = 0xA2;
constexpr int kFirstSyncExtra = 1;  // sector 0's header sync has one byte more

// ---- One sector on its way to the surface, with its damage.
struct SectorBlocks {
  bool syncs = true;
  std::array<uint8_t, kHeaderBytes> header{};
  std::array<uint8_t, kDataBlockBytes> data{};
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
constexpr Damage kDamage[] = {
    {0x02, [](SectorBlocks& b) { b.header[0] = 0x00; }},
    {0x03, [](SectorBlocks& b) { b.syncs = false; }},
    {0x04, [](SectorBlocks& b) { b.data[0] = 0x00; }},
    {0x05, [](SectorBlocks& b) { b.data[kDataChecksum] ^= 0xFF; }},
    {0x06, [](SectorBlocks& b) { b.badGcr = true; }},
    {0x09, [](SectorBlocks& b) { b.header[kHeaderChecksum] ^= 0xFF; }},
    {0x0B,
     [](SectorBlocks& b) {
       // Inverting both ids leaves their XOR as it was, so the checksum comes out unchanged: $52 ^
       // $56 and $AD ^ $A9 are both $04.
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

void appendSector(std::vector<uint8_t>& out, const SectorBlocks& b, int syncBytes) {
  // A lost sync is replaced by as many gap bytes, so the sectors that follow stay at the bits
  // sectorStart gives.
  const uint8_t sync = b.syncs ? kSyncByte : kGapByte;
  appendRun(out, sync, syncBytes);
  const std::vector<uint8_t> header = gcrEncode(b.header);
  out.insert(out.end(), header.begin(), header.end());
  appendRun(out, kGapByte, kHeaderGapBytes);
  appendRun(out, sync, kSyncBytes);
  std::vector<uint8_t> data = gcrEncode(b.data);
  // This has to follow the encoding, because no block bytes encode to GCR that is all 0 bits.
  if (b.badGcr) std::fill_n(data.begin() + kBadGcrFirst, 5, 0x00);
  out.insert(out.end(), data.begin(), data.end());
}

// ---- Reading the blocks back: the bytes between two syncs, as the DOS gets them.
using Block = std::vector<uint8_t>;

// blocks[i] collects the bytes between sync i - 1 and sync i; bytes after the last sync are
// dropped. Without syncs the result is empty.
std::vector<Block> blocksOf(const TrackBits& bits, const ReadScan& scan) {
  std::vector<Block> blocks(scan.syncs.size());
  const uint32_t size = bits.size();
  size_t block = 0;
  for (uint32_t r : scan.readyAt) {
    while (block < scan.syncs.size() && r > scan.syncs[block].first) ++block;
    if (block == blocks.size()) break;
    // r is where a byte's last bit passes, so its first bit lies 7 back. Adding size keeps the
    // unsigned sum from wrapping: origin 0 and r 3 give size - 4.
    blocks[block].push_back(bits.byteAt((scan.origin + r + size - 7) % size));
  }
  return blocks;
}

// Decodes the first ten bytes and ignores the gap behind them. *header is filled before the
// checks, so it means something only when the result is true.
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
  std::copy_n(d.begin() + 1, 256, data->begin());
  return d[0] == kDataId && d[kDataChecksum] == sum;
}

}  // namespace

// With a gap of 8 a slot is 8 * (354 + 8) = 2,896 bits, so sector 1 begins at bit 2,904.
uint32_t TrackLayout::sectorStart(int s) const {
  const uint32_t slot = 8u * static_cast<uint32_t>(kSectorGcrBytes + gap);
  return 8u * kFirstSyncExtra + slot * static_cast<uint32_t>(s);
}

TrackLayout trackLayout(int track) {
  const Zone& z = zoneOf(track);
  TrackLayout layout;
  layout.sectors = z.sectors;
  layout.bits = z.bits;
  layout.gap = z.formatGap;
  // The arithmetic is unsigned: the zone's length must hold all sectors and gaps, or the tail
  // wraps to a huge number.
  layout.tailBits = z.bits - layout.sectorStart(z.sectors - 1) - 8u * kSectorGcrBytes;
  return layout;
}

DiskId diskIdOf(const DiskImage& disk) {
  const uint8_t* bam = disk.sector(DiskImage::kDirTrack, 0);
  return {bam[kBamId], bam[kBamId + 1]};
}

std::array<uint8_t, kHeaderBytes> headerBlock(int track, int sector, DiskId id) {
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

TrackBits encodeTrack(const DiskImage& disk, int track) {
  const TrackLayout layout = trackLayout(track);
  TrackBits bits(layout.bits);
  if (!disk.valid(track, 0)) return bits;
  const DiskId id = diskIdOf(disk);
  std::vector<uint8_t> bytes;
  bytes.reserve(layout.bits / 8);
  for (int s = 0; s < layout.sectors; ++s) {
    SectorBlocks blocks;
    blocks.header = headerBlock(track, s, id);
    blocks.data = dataBlock(disk.sector(track, s));
    damage(blocks, disk.resultCode(track, s));
    if (s > 0) appendRun(bytes, kGapByte, layout.gap);
    appendSector(bytes, blocks, kSyncBytes + (s == 0 ? kFirstSyncExtra : 0));
  }
  appendRun(bytes, kGapByte, static_cast<int>(layout.tailBits / 8));
  uint32_t at = 0;
  for (uint8_t b : bytes) {
    bits.putByte(at, b);
    at += 8;
  }
  // Fewer than 8 bits are left: a tail of 778 bits is 97 gap bytes and 2 bits, 0 then 1,
  // continuing the $55 pattern.
  for (uint32_t i = 0; at + i < layout.bits; ++i) bits.setBit(at + i, i % 2 == 1);
  return bits;
}

std::vector<DecodedSector> decodeTrack(const TrackBits& bits, int track) {
  const ReadScan scan = scanTrack(bits);
  const std::vector<Block> blocks = blocksOf(bits, scan);
  std::vector<DecodedSector> sectors;
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::array<uint8_t, kHeaderBytes> header;
    DecodedSector sector;
    // The track is a circle, so the last block's successor is block 0. A header without a good
    // data block yields no sector.
    if (decodeHeader(blocks[i], track, &header) &&
        decodeData(blocks[(i + 1) % blocks.size()], &sector.data)) {
      sector.sector = header[2];
      sector.id = {header[kHeaderId1], header[kHeaderId2]};
      sectors.push_back(sector);
    }
  }
  return sectors;
}

int storeTrack(const TrackBits& bits, int track, DiskImage& disk) {
  if (!disk.valid(track, 0)) return 0;
  const std::vector<DecodedSector> sectors = decodeTrack(bits, track);
  if (sectors.empty()) return 0;
  std::map<uint16_t, int> votes;
  for (const DecodedSector& s : sectors) ++votes[idKey(s.id)];
  // votes has an entry by now, so majority can be dereferenced. On a tie the smallest key wins, as
  // the map is sorted.
  const auto majority = std::max_element(votes.begin(), votes.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
  int stored = 0;
  for (const DecodedSector& s : sectors) {
    if (idKey(s.id) != majority->first) continue;
    // The sector exists, since decodeHeader checked its number and valid() the track. If a number
    // was decoded twice, the later copy stays and both are counted.
    std::memcpy(disk.sector(track, s.sector), s.data.data(), s.data.size());
    if (disk.hasErrorInfo()) disk.setResultCode(track, s.sector, 0x01);
    ++stored;
  }
  return stored;
}

}  // namespace sim
