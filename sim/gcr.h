// The disk surface as a 1541 writes it: the GCR code, the speed zones, the layout of a
// formatted track, the framing the read circuit puts on a bit stream (SYNC and byte-ready), and
// the conversion between a track of a D64 image and its bit stream.
//
// Layout of a track (what the DOS's format writes), each sector in turn:
//   sync      5 bytes $FF (40 one bits)
//   header    8 bytes $08, checksum (sector ^ track ^ id2 ^ id1), sector, track, id2, id1, $0F,
//             $0F: 10 GCR bytes
//   gap       9 bytes $55
//   sync      5 bytes $FF
//   data      $07, the 256 bytes, checksum (XOR of the 256), $00, $00: 325 GCR bytes
//   gap       $55 bytes; the bytes the sectors leave free on the track are shared among these
//             gaps as evenly as whole bytes allow, and the bits of the last, incomplete byte of
//             the track follow the last gap, going on with its 0101 pattern.
// The disk ID is the one in the BAM (track 18 sector 0: $A2 id1, $A3 id2). A 1541 has no index
// hole, so where sector 0 begins is arbitrary: every track gets a fixed start of its own, a
// hash of its number, so that the tracks do not all begin at the same angle.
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
#include <span>
#include <vector>

namespace sim {

class DiskImage;

// ---- GCR: every 4 bits become 5, so that data never holds more than two 0 bits in a row (the
// read circuit takes its clock from the 1 bits) nor more than eight 1s (ten are a sync).
uint8_t gcrCode(int nybble);  // 5-bit code of a nybble 0-15
int gcrNybble(uint8_t code);  // nybble of a 5-bit code, -1 for the 16 values that are no code
// 4 bytes -> 5 GCR bytes, most significant bit first.
void gcrEncodeGroup(const uint8_t in[4], uint8_t out[5]);
// 5 GCR bytes -> 4 bytes; false when any of the 8 codes is invalid (those nybbles read 0).
bool gcrDecodeGroup(const uint8_t in[5], uint8_t out[4]);
// Whole groups; a last, incomplete group of bytes is padded with 0.
std::vector<uint8_t> gcrEncode(std::span<const uint8_t> bytes);
// Decodes size / 5 groups into *bytes; false when any code was invalid.
bool gcrDecode(std::span<const uint8_t> gcr, std::vector<uint8_t>* bytes);

// ---- Speed zones: the outer tracks are longer and are written with shorter bit cells.
struct Zone {
  int sectors;
  int cellQuarters;  // one bit cell in quarter drive cycles (13 = 3.25 us)
  int density;       // value of VIA 2 port B bits 5-6 the DOS selects for it
  uint32_t bits;     // bits on the track: what one revolution (200,000 us) holds
};
// Tracks 1-42 (as far as the head goes); numbers outside count as the nearest.
const Zone& zoneOf(int track);

// ---- Layout of a formatted track.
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
  uint32_t start = 0;     // bit at which sector 0's header sync begins
  std::vector<int> gaps;  // gap bytes after each sector's data block
  uint32_t tailBits = 0;  // bits after the last gap that make no whole byte
  // Bit of the track at which sector s's header sync begins.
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

// ---- The bit stream of one track, a ring of bits. One never written holds no storage and
// reads as 0 bits throughout, as an unformatted surface does.
class TrackBits {
 public:
  TrackBits() = default;
  explicit TrackBits(uint32_t size) : size_(size) {}

  uint32_t size() const { return size_; }
  bool blank() const { return bytes_.empty(); }
  bool bit(uint32_t i) const;  // i taken round the ring
  void setBit(uint32_t i, bool one);
  // The 8 bits from i on (round the ring), the first as the most significant.
  uint8_t byteAt(uint32_t i) const;
  void putByte(uint32_t i, uint8_t value);

 private:
  uint32_t size_ = 0;
  std::vector<uint8_t> bytes_;
};

// ---- What the read circuit makes of a track once round: SYNC is active after every bit that
// ends a run of 10 or more 1s; while it is, the bit counter is held, and the 0 that ends it is
// the first bit of a byte; every 8 counted bits complete a byte (the last 8 bits read).
struct ReadScan {
  enum class Kind {
    kNoSync,   // never SYNC: bytes every 8 cells in whatever rhythm the counter has
    kSynced,   // the positions below hold
    kAllSync,  // nothing but 1s: SYNC for ever, no byte
  };
  struct Span {
    uint32_t first;  // cells counted from origin after which SYNC is active, both included
    uint32_t last;
  };
  Kind kind = Kind::kNoSync;
  uint32_t origin = 0;            // a cell that ends a sync; the positions count from here
  std::vector<uint32_t> readyAt;  // cells that complete a byte, ascending
  std::vector<Span> syncs;        // ascending; the last ends at the cell before origin
};
ReadScan scanTrack(const TrackBits& bits);

// ---- A D64 track and its bit stream.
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
