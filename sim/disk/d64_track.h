// A track of a D64 image as the DOS's format (N:) lays it on the disk, and back.
//
// Layout of a track, bit 0 being where sector 0 begins (a 1541 has no index hole: where that is
// on the disk is the surface's business), each sector in turn:
//   sync      5 bytes $FF (sector 0: 6, the format's first write of $FF over its $55 fill)
//   header    8 bytes $08, checksum (sector ^ track ^ id2 ^ id1), sector, track, id2, id1, $0F,
//             $0F: 10 GCR bytes
//   gap       9 bytes $55
//   sync      5 bytes $FF
//   data      $07, the 256 bytes, checksum (XOR of the 256), $00, $00: 325 GCR bytes
//   gap       the zone's format gap of $55 (8, 18, 12, 9 bytes) after every sector but the last,
//             after which the rest of the track is the tail: $55 and the bits of the last,
//             incomplete byte going on with its 0101 pattern (97.25, 91.75, 89.6 and 87 bytes).
// That is what the DOS's format code writes (LCCFMT): one computed gap after each sector and the
// remainder of its $55 fill left before sector 0. The disk ID is the one in the BAM (track 18
// sector 0: $A2 id1, $A3 id2).
//
// Error-info codes of a D64 become damage on the surface, so that the DOS running on the
// drive finds the error itself. Only sectors whose code is neither $01 nor $00 are damaged:
//   $02 header not found   the header's block id $08 becomes $00: no header matches
//   $03 no sync            both syncs of the sector become $55 gap bytes: its header and
//                          data block run on from the sector before, unseen (the DOS then
//                          misses the header, $02, unless a whole track is without sync)
//   $04 no data block      the data block's id $07 becomes $00
//   $05 data checksum      the data checksum is inverted (the data bytes are the image's)
//   $06 bad GCR            the five GCR bytes that carry data bytes 3-6 are all 0 bits, which
//                          no GCR code is; a decoder that does not check the codes gets other
//                          bytes there and so, almost surely, a wrong checksum
//   $09 header checksum    the header's checksum is inverted
//   $0B disk ID mismatch   both id bytes of the header are inverted; its checksum is computed
//                          from the changed ids, so that only the ID is wrong
//   $07, $08, $0A, $0F and unknown codes: no damage (they come from writing, from the switch
//   on the disk's edge or from the drive, none from the surface of a readable disk).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/disk/track.h"

namespace sim {

class DiskImage;

inline constexpr int kSyncBytes = 5;
inline constexpr int kHeaderBytes = 8;
inline constexpr int kHeaderGcrBytes = 10;
inline constexpr int kHeaderGapBytes = 9;
inline constexpr int kDataBlockBytes = 260;  // id, 256 bytes, checksum, two padding bytes
inline constexpr int kDataGcrBytes = 325;
// A sector on the track without the gap after it.
inline constexpr int kSectorGcrBytes =
    kSyncBytes + kHeaderGcrBytes + kHeaderGapBytes + kSyncBytes + kDataGcrBytes;
inline constexpr uint8_t kHeaderId = 0x08;
inline constexpr uint8_t kDataId = 0x07;
inline constexpr uint8_t kSyncByte = 0xFF;
inline constexpr uint8_t kGapByte = 0x55;

struct TrackLayout {
  int sectors = 0;
  uint32_t bits = 0;      // length of the track in bits
  int gap = 0;            // gap bytes after each sector but the last
  uint32_t tailBits = 0;  // after the last sector's data block, up to sector 0's sync
  // Bit at which sector s's header sync, counted as its last 5 bytes, begins (sector 0's has
  // one byte more before it, from bit 0).
  uint32_t sectorStart(int s) const;
};
TrackLayout trackLayout(int track);

struct DiskId {
  uint8_t id1 = 0;  // BAM $A2, the last id byte of a header
  uint8_t id2 = 0;  // BAM $A3
  bool operator==(const DiskId&) const = default;
};
DiskId diskIdOf(const DiskImage& disk);

std::array<uint8_t, kHeaderBytes> headerBlock(int track, int sector, DiskId id);
std::array<uint8_t, kDataBlockBytes> dataBlock(const uint8_t* data);  // 256 bytes

// The track as the DOS would have formatted and written it, with the damage of its sectors'
// error codes. A track the image does not have comes back unformatted.
TrackBits encodeTrack(const DiskImage& disk, int track);

struct DecodedSector {
  int sector = 0;
  DiskId id;
  std::array<uint8_t, 256> data{};
};
// Every sector whose header (id $08, this track, a sector number the track has, a right
// checksum) is followed by a data block (id $07, right checksum), both in valid GCR; in the
// order they pass the head.
std::vector<DecodedSector> decodeTrack(const TrackBits& bits, int track);
// Puts the decoded sectors of a track back into the image; a sector counts only when it
// carries the ID that most of them carry (so a sector made to mismatch keeps its code when the
// track is written, while a format's new ID is taken). Their result codes become $01 when the
// image has error info. Returns the number of sectors stored.
int storeTrack(const TrackBits& bits, int track, DiskImage& disk);

}  // namespace sim
