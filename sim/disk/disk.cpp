/*
 * Keeps the sectors of a disk image in one flat array and the optional error codes in a second one
 * with a byte per sector. Access by track and sector goes through index(), which also rejects what
 * the image does not have. The block map is not stored apart: blockFree and setBlockFree work on
 * the bytes of track 18 sector 0, so writing that sector directly changes the map. format and
 * clearDirectory share writeFreshBam, and the demo disk is formatted first because its file writer
 * takes free blocks from that map.
 */
#include "sim/disk/disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

constexpr size_t kBytes35 = DiskImage::kSectors35 * DiskImage::kSectorSize;  // 174,848
constexpr size_t kBytes40 = DiskImage::kSectors40 * DiskImage::kSectorSize;  // 196,608
constexpr uint8_t kPad = 0xA0;

// BAM layout.
constexpr int kBamName = 0x90;
constexpr int kBamId = 0xA2;
constexpr int kBamDosType = 0xA5;

// Cuts text longer than width and fills the rest of a shorter one with $A0; no terminator is
// written.
void putPadded(uint8_t* to, std::string_view text, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    to[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : kPad;
  }
}

void writeFreshBam(DiskImage& disk, std::string_view name, const uint8_t id[2]) {
  uint8_t* bam = disk.sector(DiskImage::kDirTrack, 0);
  uint8_t* dir = disk.sector(DiskImage::kDirTrack, 1);
  if (!bam || !dir) return;
  std::memset(bam, 0, DiskImage::kSectorSize);
  bam[0] = DiskImage::kDirTrack;
  bam[1] = 1;
  bam[2] = 'A';
  for (int t = 1; t <= DiskImage::kDosTracks; ++t) {
    const int n = DiskImage::sectorsPerTrack(t);
    bam[4 * t] = static_cast<uint8_t>(n);
    // The bits are ORed in, which needs the memset above. A track of 21 sectors gets the count 21
    // and the bitmap $FF $FF $1F; track 35 ends at byte 143, just before the name at $90.
    for (int s = 0; s < n; ++s) bam[4 * t + 1 + s / 8] |= static_cast<uint8_t>(1u << (s % 8));
  }
  putPadded(bam + kBamName, name, 16);
  bam[0xA0] = bam[0xA1] = kPad;
  bam[kBamId] = id[0];
  bam[kBamId + 1] = id[1];
  bam[0xA4] = kPad;
  bam[kBamDosType] = '2';
  bam[kBamDosType + 1] = 'A';
  std::fill(bam + 0xA7, bam + 0xAB, kPad);
  // Only after the map is filled, since setBlockFree does nothing for a block already in use.
  // Track 18 drops from 19 free blocks to 17.
  disk.setBlockFree(DiskImage::kDirTrack, 0, false);
  disk.setBlockFree(DiskImage::kDirTrack, 1, false);

  std::memset(dir, 0, DiskImage::kSectorSize);
  // Link track 0 from the memset marks this as the last directory sector, with $FF as its last
  // used byte.
  dir[1] = 0xFF;
}

// A small file writer for the demo disk: blocks from track 17 downwards, then from track 19
// upwards, ten sectors apart on a track, entries in the first directory sector.
class DemoWriter {
 public:
  explicit DemoWriter(DiskImage& disk) : disk_(disk) {}

  void add(std::string_view name, uint8_t type, const std::vector<uint8_t>& content) {
    // A sector carries 254 bytes after its 2-byte link, rounded up: 254 bytes take one block, 255
    // take two. Empty content still gets one.
    const size_t blocks = std::max<size_t>(1, (content.size() + 253) / 254);
    std::vector<std::pair<int, int>> chain;
    // The whole chain is allocated before writing, because each block stores the address of the
    // next.
    for (size_t b = 0; b < blocks; ++b) chain.push_back(allocate());
    for (size_t b = 0; b < blocks; ++b) {
      uint8_t* data = disk_.sector(chain[b].first, chain[b].second);
      const size_t from = b * 254;
      const size_t len = std::min<size_t>(254, content.size() - std::min(from, content.size()));
      if (b + 1 < blocks) {
        data[0] = static_cast<uint8_t>(chain[b + 1].first);
        data[1] = static_cast<uint8_t>(chain[b + 1].second);
      } else {
        data[0] = 0;
        // In the last block the second byte is the index of the last used byte: 154 content bytes
        // end at index 155.
        data[1] = static_cast<uint8_t>(len + 1);
      }
      if (len > 0) std::memcpy(data + 2, content.data() + from, len);
    }
    // Eight entries of 32 bytes fit into the sector, so one writer can add at most eight files.
    // Bytes 0 and 1 stay untouched, as in the first entry they are the sector's link.
    uint8_t* entry = disk_.sector(DiskImage::kDirTrack, 1) + 32 * entries_++;
    entry[2] = type;
    entry[3] = static_cast<uint8_t>(chain[0].first);
    entry[4] = static_cast<uint8_t>(chain[0].second);
    putPadded(entry + 5, name, 16);
    entry[30] = static_cast<uint8_t>(blocks & 0xFF);
    entry[31] = static_cast<uint8_t>(blocks >> 8);
  }

 private:
  // Returns only once it finds a free block, so the disk must still have one. The position carries
  // over from file to file.
  std::pair<int, int> allocate() {
    for (;;) {
      const int n = DiskImage::sectorsPerTrack(track_);
      for (int tries = 0; tries < n; ++tries) {
        const int s = (next_ + tries) % n;
        if (disk_.blockFree(track_, s)) {
          disk_.setBlockFree(track_, s, false);
          // On a 21-sector track this gives 0, 10, 20, 9, 19, 8 and so on; a sector in use is
          // passed over for the next one up.
          next_ = (s + 10) % n;
          return {track_, s};
        }
      }
      // Goes from 17 down to 1, then jumps to 19 and climbs, leaving out the directory track.
      track_ = track_ == 1 ? 19 : track_ > DiskImage::kDirTrack ? track_ + 1 : track_ - 1;
      next_ = 0;
    }
  }

  DiskImage& disk_;
  int entries_ = 0;
  int track_ = 17;
  int next_ = 0;
};

std::vector<uint8_t> basicHello() {
  const std::string text = "\"HELLO FROM THE DEMO DISK\"";
  std::vector<uint8_t> line = {0x0A, 0x00, 0x99};  // 10 PRINT
  line.insert(line.end(), text.begin(), text.end());
  line.push_back(0x00);
  // The link points past itself (2 bytes) and the 30 bytes of the line: $0801 + 32 = $0821, where
  // the two closing zeros of the program lie.
  const uint16_t next = static_cast<uint16_t>(0x0801 + 2 + line.size());
  std::vector<uint8_t> prg = {0x01, 0x08, static_cast<uint8_t>(next & 0xFF),
                              static_cast<uint8_t>(next >> 8)};
  prg.insert(prg.end(), line.begin(), line.end());
  prg.push_back(0x00);
  prg.push_back(0x00);
  return prg;
}

// Repeatable filler, so the demo disk is the same each time. Seed 7 gives 36, 181, 138; the
// sequence repeats after 256 bytes.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint8_t v = seed;
  for (size_t i = 0; i < size; ++i) {
    v = static_cast<uint8_t>(v * 5 + 1);
    bytes[i] = v;
  }
  return bytes;
}

}  // namespace

// The block map is zero as well, so no block counts as free until format() is called.
DiskImage::DiskImage() : data_(kBytes35, 0) {}

bool DiskImage::load(const std::vector<uint8_t>& bytes, std::string* reason) {
  size_t sectorBytes = 0;
  int tracks = 0;
  switch (bytes.size()) {
    case kBytes35:
    case kBytes35 + kSectors35:
      sectorBytes = kBytes35;
      tracks = 35;
      break;
    case kBytes40:
    case kBytes40 + kSectors40:
      sectorBytes = kBytes40;
      tracks = 40;
      break;
    default:
      if (reason) {
        *reason = "a D64 image has 174848, 175531, 196608 or 197376 bytes, not " +
                  std::to_string(bytes.size());
      }
      return false;
  }
  // Members change only from here on, so a refused size leaves the previous image intact.
  tracks_ = tracks;
  data_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(sectorBytes));
  hasErrorInfo_ = bytes.size() > sectorBytes;
  errorInfo_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sectorBytes), bytes.end());
  return true;
}

// The size is looked at before anything is read: a folder, a device or a huge file is refused
// without reading it.
bool DiskImage::loadFile(const std::string& path, std::string* reason) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (reason) *reason = "cannot open " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (reason) *reason = path + ": not a regular file";
    return false;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size != kBytes35 && size != kBytes35 + kSectors35 && size != kBytes40 &&
      size != kBytes40 + kSectors40) {
    if (reason)
      *reason = path + ": a D64 image has 174848, 175531, 196608 or 197376 bytes, not " +
                std::to_string(size);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(size);
  // A file that became shorter since stat fails here instead of giving a partly filled image.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    if (reason) *reason = "cannot read " + path;
    return false;
  }
  std::string why;
  if (!load(bytes, &why)) {
    if (reason) *reason = path + ": " + why;
    return false;
  }
  return true;
}

DiskImage DiskImage::demo() {
  DiskImage disk;
  disk.format("RIVLANE DEMO", "RV");
  DemoWriter writer(disk);
  writer.add("HELLO", 0x82, basicHello());
  const std::string readme =
      "THIS IS THE DEMO DISK OF THE SIMULATED 1541.\rLIST IT WITH $, COPY IT WITH THE "
      "IMPORT.\r";
  writer.add("README", 0x81, std::vector<uint8_t>(readme.begin(), readme.end()));
  std::vector<uint8_t> locked = pattern(12 * 254 - 100, 7);
  locked[0] = 0x00;
  locked[1] = 0xC0;
  writer.add("LOCKED TOOL", 0xC2, locked);
  writer.add("NOTES", 0x83, pattern(3 * 254, 99));
  std::vector<uint8_t> big = pattern(120 * 254 - 30, 42);
  big[0] = 0x00;
  big[1] = 0x20;
  writer.add("BIG PICTURE", 0x82, big);
  return disk;
}

int DiskImage::sectorsPerTrack(int track) {
  if (track < 1 || track > 40) return 0;
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

bool DiskImage::valid(int track, int sector) const {
  return track >= 1 && track <= tracks_ && sector >= 0 && sector < sectorsPerTrack(track);
}

// Adds up the tracks before this one: track 18 sector 0 is 17 * 21 = 357, byte offset 91,392.
int DiskImage::index(int track, int sector) const {
  if (!valid(track, sector)) return -1;
  int first = 0;
  for (int t = 1; t < track; ++t) first += sectorsPerTrack(t);
  return first + sector;
}

// The pointer leads into data_ and may dangle after a later load().
uint8_t* DiskImage::sector(int track, int sector) {
  const int i = index(track, sector);
  return i < 0 ? nullptr : data_.data() + static_cast<size_t>(i) * kSectorSize;
}

const uint8_t* DiskImage::sector(int track, int sector) const {
  const int i = index(track, sector);
  return i < 0 ? nullptr : data_.data() + static_cast<size_t>(i) * kSectorSize;
}

// A sector the image does not have also reports $01, so check valid() where that matters.
uint8_t DiskImage::resultCode(int track, int sector) const {
  const int i = index(track, sector);
  if (!hasErrorInfo_ || i < 0 || static_cast<size_t>(i) >= errorInfo_.size()) return 0x01;
  const uint8_t code = errorInfo_[static_cast<size_t>(i)];
  // A controller has no result code from $10 up: such a byte is taken as a sector not read.
  if (code >= 0x10) return 0x0F;
  return code == 0x00 ? 0x01 : code;
}

void DiskImage::setResultCode(int track, int sector, uint8_t code) {
  const int i = index(track, sector);
  if (i < 0) return;
  if (!hasErrorInfo_) {
    if (code == 0x01) return;
    hasErrorInfo_ = true;
    // One byte per sector, 683 or 768, so that fileBytes() yields a size load() accepts.
    errorInfo_.assign(data_.size() / kSectorSize, 0x01);
  }
  errorInfo_[static_cast<size_t>(i)] = code;
}

std::vector<uint8_t> DiskImage::fileBytes() const {
  std::vector<uint8_t> bytes = data_;
  if (hasErrorInfo_) bytes.insert(bytes.end(), errorInfo_.begin(), errorInfo_.end());
  return bytes;
}

// Tracks 36-40 have no entry in the map and are reported as not free. Track 17 sector 10 is bit 2
// of byte 4 * 17 + 1 + 1 = 70.
bool DiskImage::blockFree(int track, int sector) const {
  if (track < 1 || track > kDosTracks || !valid(track, sector)) return false;
  const uint8_t* bam = this->sector(kDirTrack, 0);
  return (bam[4 * track + 1 + sector / 8] >> (sector % 8)) & 1;
}

void DiskImage::setBlockFree(int track, int sector, bool free) {
  if (track < 1 || track > kDosTracks || !valid(track, sector)) return;
  // Without this, freeing a free block would raise the count again and part it from the bits.
  if (blockFree(track, sector) == free) return;
  uint8_t* bam = this->sector(kDirTrack, 0);
  const uint8_t bit = static_cast<uint8_t>(1u << (sector % 8));
  uint8_t& bits = bam[4 * track + 1 + sector / 8];
  uint8_t& count = bam[4 * track];
  if (free) {
    bits |= bit;
    ++count;
  } else {
    bits &= static_cast<uint8_t>(~bit);
    --count;
  }
}

void DiskImage::format(std::string_view name, std::string_view id) {
  // On a 40-track image, tracks 36-40 keep their contents and their error codes.
  std::fill(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(kBytes35), 0);
  if (hasErrorInfo_) std::fill(errorInfo_.begin(), errorInfo_.begin() + kSectors35, 0x01);
  const uint8_t idBytes[2] = {id.size() > 0 ? static_cast<uint8_t>(id[0]) : kPad,
                              id.size() > 1 ? static_cast<uint8_t>(id[1]) : kPad};
  writeFreshBam(*this, name, idBytes);
}

void DiskImage::clearDirectory(std::string_view name) {
  const uint8_t* bam = sector(kDirTrack, 0);
  // Copied out first, because writeFreshBam clears the sector that holds the id.
  const uint8_t idBytes[2] = {bam[kBamId], bam[kBamId + 1]};
  writeFreshBam(*this, name, idBytes);
}

}  // namespace sim
