// Builds D64 disk images for tests and demos, writing the BAM and the directory itself, apart
// from the simulated drive's code.
//
// A new Builder holds a freshly formatted 35-track disk: BAM at track 18 sector 0 (664 blocks
// free), an empty directory at 18/1. Files get block chains linked by their first two bytes
// (the last block holds 0 and the offset of its last byte); their blocks come from track 17
// downwards, then from track 19 upwards, ten sectors apart on a track. Directory sectors are
// taken on track 18 in the order 1, 4, 7, ..., 18 (at most 18 of them, 144 entries).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d64 {

constexpr int kTracks = 35;
constexpr int kSectors = 683;
constexpr int kSectorSize = 256;
constexpr size_t kImageSize = 174848;
constexpr size_t kImageSizeWithErrors = 175531;
constexpr int kDirTrack = 18;
constexpr int kMaxDirSectors = 18;
constexpr int kMaxEntries = 8 * kMaxDirSectors;
constexpr int kBlockData = 254;  // data bytes in one block of a file

// Type byte of a directory entry: the file type in bits 0-2, flags in bits 6 and 7.
constexpr uint8_t kDel = 0, kSeq = 1, kPrg = 2, kUsr = 3, kRel = 4;
constexpr uint8_t kLocked = 0x40;
constexpr uint8_t kClosed = 0x80;

int sectorsPerTrack(int track);          // 21/19/18/17 by zone, 0 outside 1..35
int sectorIndex(int track, int sector);  // position in the image from 0, -1 when not on disk

struct Block {
  int track = 0;
  int sector = 0;
  bool operator==(const Block&) const = default;
};

// A directory entry as it is written: nothing is checked or allocated.
struct Entry {
  uint8_t type = kClosed | kPrg;
  Block first;                // first block of the file
  std::vector<uint8_t> name;  // up to 16 bytes; the rest of the field is padded with $A0
  uint16_t blocks = 0;
  Block side;                // REL: first side sector
  uint8_t recordLength = 0;  // REL

  static Entry named(std::string_view name, uint8_t type, uint16_t blocks);
};

// Where a file went.
struct FileInfo {
  std::vector<Block> chain;
  Block entrySector;  // the directory sector that holds its entry
  int entrySlot = 0;  // 0-7 in that sector
};

class Builder {
 public:
  Builder(std::string_view name = "", std::string_view id = "");

  // A file of `content` with its block chain and directory entry. False (and nothing changed)
  // when the directory or the disk is full.
  bool addFile(std::string_view name, uint8_t type, const std::vector<uint8_t>& content,
               FileInfo* info = nullptr);
  // A raw directory entry in the next free slot. False when the directory is full.
  bool addEntry(const Entry& entry, FileInfo* info = nullptr);
  // Fills the directory with raw one-block PRG entries "<prefix>nnn" (no blocks allocated)
  // until it holds 144 entries; returns how many were added.
  int fillDirectory(std::string_view prefix = "FILE");
  int entries() const { return entries_; }
  const std::vector<Block>& directoryChain() const { return dirChain_; }

  uint8_t* sector(int track, int sector);  // nullptr when not on the disk
  const uint8_t* sector(int track, int sector) const;
  uint8_t* bam() { return sector(kDirTrack, 0); }

  // BAM: a set bit is a free block; the track's free count follows the bits.
  void setAllocated(int track, int sector, bool allocated);
  bool isAllocated(int track, int sector) const;
  int blocksFree() const;  // sum of the free counts, track 18 left out

  // Error-info byte of a sector ($01: no error).
  void setErrorCode(int track, int sector, uint8_t code);
  uint8_t errorCode(int track, int sector) const;
  bool hasErrors() const;  // any code other than $01

  // Deterministic pseudo-random bytes: one sector, or every sector the BAM marks free. The
  // bytes of a sector depend only on the seed and the sector's position.
  void fillRandom(int track, int sector, uint32_t seed);
  void fillFreeRandom(uint32_t seed);

  // The image: 174,848 bytes, or 175,531 with the error info appended.
  std::vector<uint8_t> image() const { return image(hasErrors()); }
  std::vector<uint8_t> image(bool withErrorInfo) const;
  bool save(const std::string& path, std::string* reason) const;

 private:
  bool nextSlot(uint8_t** entry, FileInfo* info);
  bool allocateChain(size_t blocks, std::vector<Block>& chain);

  std::vector<uint8_t> data_;
  std::array<uint8_t, kSectors> errors_;
  std::vector<Block> dirChain_;
  int entries_ = 0;
  int fileTrack_ = 17;
  int fileSector_ = 0;
};

}  // namespace d64
