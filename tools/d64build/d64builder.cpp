/*
 * Builds a D64 disk image in memory and writes it out. The constructor lays down an empty block
 * map and directory; after that, files and bare entries are appended, and there is no removal.
 * addFile claims sectors through allocateChain, links the data, then takes a directory slot
 * through addEntry and nextSlot. These steps share the block map inside data_, the entry count and
 * the position where the last file stopped, so the order of calls decides where things land.
 * Per-sector error codes live in a separate array and join the bytes only in image.
 */
#include "d64build/d64builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace d64 {

namespace {

constexpr uint8_t kPad = 0xA0;
// Steps of three through the directory track. The first value must stay 1, because the constructor
// has already set up that sector as the head of dirChain_.
constexpr int kDirOrder[kMaxDirSectors] = {1,  4,  7,  10, 13, 16, 2,  5,  8,
                                           11, 14, 17, 3,  6,  9,  12, 15, 18};
constexpr int kInterleave = 10;

// Tracks for file blocks, nearest to the directory first.
std::vector<int> fileTracks() {
  std::vector<int> order;
  for (int t = kDirTrack - 1; t >= 1; --t) order.push_back(t);
  for (int t = kDirTrack + 1; t <= kTracks; ++t) order.push_back(t);
  return order;
}

uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Bytes beyond width are dropped and short input is filled up with the pad byte, so exactly width
// bytes are written.
void putField(uint8_t* to, const std::vector<uint8_t>& bytes, size_t width) {
  for (size_t i = 0; i < width; ++i) to[i] = i < bytes.size() ? bytes[i] : kPad;
}

}  // namespace

int sectorsPerTrack(int track) {
  if (track < 1 || track > kTracks) return 0;
  if (track <= 17) return 21;
  if (track <= 24) return 19;
  if (track <= 30) return 18;
  return 17;
}

// Sectors of all lower tracks are summed first, so track 2, sector 0 gives 21. A bad track has
// zero sectors and therefore also ends in -1, which callers use as their range check.
int sectorIndex(int track, int sector) {
  if (sector < 0 || sector >= sectorsPerTrack(track)) return -1;
  int index = 0;
  for (int t = 1; t < track; ++t) index += sectorsPerTrack(t);
  return index + sector;
}

Entry Entry::named(std::string_view name, uint8_t type, uint16_t blocks) {
  Entry e;
  e.type = type;
  e.name.assign(name.begin(), name.end());
  e.blocks = blocks;
  return e;
}

// Every sector is marked free before sectors 0 and 1 of the directory track are claimed; the
// reverse order would release them again.
Builder::Builder(std::string_view name, std::string_view id)
    : data_(kImageSize, 0), dirChain_{{kDirTrack, 1}} {
  errors_.fill(0x01);
  uint8_t* b = bam();
  b[0] = kDirTrack;
  b[1] = 1;
  b[2] = 'A';
  for (int t = 1; t <= kTracks; ++t) {
    for (int s = 0; s < sectorsPerTrack(t); ++s) setAllocated(t, s, false);
  }
  putField(b + 0x90,
           std::vector<uint8_t>(name.begin(), name.begin() + std::min<size_t>(16, name.size())),
           16);
  b[0xA0] = b[0xA1] = kPad;
  b[0xA2] = id.size() > 0 ? static_cast<uint8_t>(id[0]) : kPad;
  b[0xA3] = id.size() > 1 ? static_cast<uint8_t>(id[1]) : kPad;
  b[0xA4] = kPad;
  b[0xA5] = '2';
  b[0xA6] = 'A';
  std::fill(b + 0xA7, b + 0xAB, kPad);
  setAllocated(kDirTrack, 0, true);
  setAllocated(kDirTrack, 1, true);
  uint8_t* dir = sector(kDirTrack, 1);
  dir[0] = 0;
  dir[1] = 0xFF;
}

uint8_t* Builder::sector(int track, int sector) {
  const int i = sectorIndex(track, sector);
  return i < 0 ? nullptr : data_.data() + static_cast<size_t>(i) * kSectorSize;
}

const uint8_t* Builder::sector(int track, int sector) const {
  const int i = sectorIndex(track, sector);
  return i < 0 ? nullptr : data_.data() + static_cast<size_t>(i) * kSectorSize;
}

// A set bit means free. Sector 10 of track 1 is bit 2 of byte 6: 4 * 1 + 1 + 10 / 8. The free
// count is recounted from the bits, so repeating a call cannot make it drift.
void Builder::setAllocated(int track, int sector, bool allocated) {
  if (sectorIndex(track, sector) < 0) return;
  uint8_t* b = bam();
  uint8_t& bits = b[4 * track + 1 + sector / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (sector % 8));
  bits = allocated ? static_cast<uint8_t>(bits & ~bit) : static_cast<uint8_t>(bits | bit);
  int free = 0;
  for (int s = 0; s < sectorsPerTrack(track); ++s) {
    free += (b[4 * track + 1 + s / 8] >> (s % 8)) & 1;
  }
  b[4 * track] = static_cast<uint8_t>(free);
}

bool Builder::isAllocated(int track, int sector) const {
  if (sectorIndex(track, sector) < 0) return false;
  const uint8_t* b = this->sector(kDirTrack, 0);
  return ((b[4 * track + 1 + sector / 8] >> (sector % 8)) & 1) == 0;
}

// Leaves out the directory track, just as fileTracks does, so the total is what allocateChain can
// really hand out.
int Builder::blocksFree() const {
  const uint8_t* b = sector(kDirTrack, 0);
  int free = 0;
  for (int t = 1; t <= kTracks; ++t) {
    if (t != kDirTrack) free += b[4 * t];
  }
  return free;
}

void Builder::setErrorCode(int track, int sector, uint8_t code) {
  const int i = sectorIndex(track, sector);
  if (i >= 0) errors_[static_cast<size_t>(i)] = code;
}

uint8_t Builder::errorCode(int track, int sector) const {
  const int i = sectorIndex(track, sector);
  return i < 0 ? 0x01 : errors_[static_cast<size_t>(i)];
}

bool Builder::hasErrors() const {
  return std::any_of(errors_.begin(), errors_.end(), [](uint8_t c) { return c != 0x01; });
}

// Eight entries fit in a sector. With eight entries present, index becomes 1, equal to the initial
// chain length, so sector 4 is linked behind sector 1 and the new entry gets slot 0.
bool Builder::nextSlot(uint8_t** entry, FileInfo* info) {
  if (entries_ >= kMaxEntries) return false;
  const size_t index = static_cast<size_t>(entries_ / 8);
  if (index == dirChain_.size()) {
    const Block next{kDirTrack, kDirOrder[index]};
    uint8_t* previous = sector(dirChain_.back().track, dirChain_.back().sector);
    previous[0] = static_cast<uint8_t>(next.track);
    previous[1] = static_cast<uint8_t>(next.sector);
    uint8_t* fresh = sector(next.track, next.sector);
    // Clears whatever fillRandom may have left here; the zero in byte 0 also marks the end of the
    // chain.
    std::memset(fresh, 0, kSectorSize);
    fresh[1] = 0xFF;
    setAllocated(next.track, next.sector, true);
    dirChain_.push_back(next);
  }
  const Block where = dirChain_[index];
  *entry = sector(where.track, where.sector) + 32 * (entries_ % 8);
  if (info) {
    info->entrySector = where;
    info->entrySlot = entries_ % 8;
  }
  ++entries_;
  return true;
}

// Writing starts at byte 2 because bytes 0 and 1 of the first slot hold the sector's link.
bool Builder::addEntry(const Entry& e, FileInfo* info) {
  uint8_t* entry = nullptr;
  if (!nextSlot(&entry, info)) return false;
  entry[2] = e.type;
  entry[3] = static_cast<uint8_t>(e.first.track);
  entry[4] = static_cast<uint8_t>(e.first.sector);
  putField(entry + 5, e.name, 16);
  entry[21] = static_cast<uint8_t>(e.side.track);
  entry[22] = static_cast<uint8_t>(e.side.sector);
  entry[23] = e.recordLength;
  // Low byte first: 300 blocks are stored as 44, 1.
  entry[30] = static_cast<uint8_t>(e.blocks & 0xFF);
  entry[31] = static_cast<uint8_t>(e.blocks >> 8);
  return true;
}

int Builder::fillDirectory(std::string_view prefix) {
  int added = 0;
  while (entries_ < kMaxEntries) {
    std::string name(prefix);
    const std::string number = std::to_string(entries_);
    // Numbers follow the total entry count, so with five entries present the first name added ends
    // in 005. A prefix longer than 13 characters loses digits to the 16-character cut.
    name += std::string(3 - std::min<size_t>(3, number.size()), '0') + number;
    if (!addEntry(Entry::named(name.substr(0, 16), kClosed | kPrg, 1))) break;
    ++added;
  }
  return added;
}

bool Builder::allocateChain(size_t blocks, std::vector<Block>& chain) {
  // Refusing here leaves the map untouched and also guarantees that the loop below finds enough
  // free sectors to finish.
  if (static_cast<size_t>(blocksFree()) < blocks) return false;
  const std::vector<int> order = fileTracks();
  // Continues on the track of the previous file. If that track is not in the list, the index
  // equals its size and the modulo wraps to the first track.
  size_t at =
      static_cast<size_t>(std::find(order.begin(), order.end(), fileTrack_) - order.begin());
  while (chain.size() < blocks) {
    const int track = order[at % order.size()];
    const int n = sectorsPerTrack(track);
    bool found = false;
    for (int k = 0; k < n && !found; ++k) {
      const int s = (fileSector_ + k) % n;
      if (!isAllocated(track, s)) {
        setAllocated(track, s, true);
        chain.push_back({track, s});
        fileTrack_ = track;
        // On a 21-sector track an empty run goes 0, 10, 20, 9, 19. A taken sector moves the probe
        // to the next one up.
        fileSector_ = (s + kInterleave) % n;
        found = true;
      }
    }
    if (!found) {
      ++at;
      fileSector_ = 0;
    }
  }
  return true;
}

bool Builder::addFile(std::string_view name, uint8_t type, const std::vector<uint8_t>& content,
                      FileInfo* info) {
  // Checked before allocating, so a full directory cannot leave claimed sectors without an entry;
  // addEntry below then has a slot.
  if (entries_ >= kMaxEntries) return false;
  // Rounds up, and empty content still takes one block.
  const size_t blocks = std::max<size_t>(1, (content.size() + kBlockData - 1) / kBlockData);
  std::vector<Block> chain;
  if (!allocateChain(blocks, chain)) return false;
  for (size_t b = 0; b < blocks; ++b) {
    uint8_t* data = sector(chain[b].track, chain[b].sector);
    std::memset(data, 0, kSectorSize);
    const size_t from = b * kBlockData;
    const size_t length =
        from < content.size() ? std::min<size_t>(kBlockData, content.size() - from) : 0;
    if (b + 1 < blocks) {
      data[0] = static_cast<uint8_t>(chain[b + 1].track);
      data[1] = static_cast<uint8_t>(chain[b + 1].sector);
    } else {
      data[0] = 0;
      // Index of the last used byte, as data starts at 2: ten bytes give 11, an empty file gives
      // 1.
      data[1] = static_cast<uint8_t>(length + 1);
    }
    if (length > 0) std::memcpy(data + 2, content.data() + from, length);
  }
  Entry e = Entry::named(name.substr(0, 16), type,
                         static_cast<uint16_t>(std::min<size_t>(blocks, 0xFFFF)));
  e.first = chain.front();
  addEntry(e, info);
  if (info) info->chain = chain;
  return true;
}

void Builder::fillRandom(int track, int sector, uint32_t seed) {
  uint8_t* data = this->sector(track, sector);
  if (!data) return;
  // Mixing the sector index into the state makes the content depend only on seed and position, not
  // on the order of filling.
  uint64_t state =
      (static_cast<uint64_t>(seed) << 32) ^ static_cast<uint64_t>(sectorIndex(track, sector));
  for (int i = 0; i < kSectorSize; i += 8) {
    const uint64_t v = splitmix(state);
    for (int k = 0; k < 8; ++k) data[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

void Builder::fillFreeRandom(uint32_t seed) {
  for (int t = 1; t <= kTracks; ++t) {
    for (int s = 0; s < sectorsPerTrack(t); ++s) {
      if (!isAllocated(t, s)) fillRandom(t, s, seed);
    }
  }
}

std::vector<uint8_t> Builder::image(bool withErrorInfo) const {
  std::vector<uint8_t> bytes = data_;
  // Codes follow in sectorIndex order, one byte per sector.
  if (withErrorInfo) bytes.insert(bytes.end(), errors_.begin(), errors_.end());
  return bytes;
}

bool Builder::save(const std::string& path, std::string* reason) const {
  const std::vector<uint8_t> bytes = image();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    if (reason) *reason = "cannot create " + path;
    return false;
  }
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes buffered data, so a late write failure is reported too. A
  // failed save may leave a partial file.
  out.close();
  if (!out) {
    if (reason) *reason = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace d64
