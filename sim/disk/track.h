// One track of the disk as bits: the speed zones it is written in, the ring of bits itself, and
// the framing the read circuit puts on a ring (SYNC and byte-ready).
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

// ---- Speed zones: the outer tracks are longer and are written with shorter bit cells.
struct Zone {
  int sectors;
  int cellQuarters;  // one bit cell in quarter drive cycles (13 = 3.25 us)
  int density;       // value of VIA 2 port B bits 5-6 that selects this bit rate
  uint32_t bits;     // bits one revolution (200,000 us) holds at this rate
  int formatGap;     // the gap the DOS's format leaves after each sector (GCR bytes)
};
// Tracks 1-42 (as far as the head goes); numbers outside count as the nearest.
const Zone& zoneOf(int track);
// The zone whose bit rate density bits 0-3 select.
const Zone& zoneOfDensity(int density);

// ---- The bit stream of one track, a ring of bits. One never written holds no storage and
// has no flux at all.
class TrackBits {
 public:
  TrackBits() = default;
  explicit TrackBits(uint32_t size) : size_(size) {}
  // A ring of `size` bits stored in `bytes` (the first bit as the most significant of the first).
  TrackBits(uint32_t size, std::vector<uint8_t> bytes) : size_(size), bytes_(std::move(bytes)) {
    bytes_.resize((size_ + 7) / 8);
  }

  uint32_t size() const { return size_; }
  bool blank() const { return bytes_.empty(); }
  bool bit(uint32_t i) const;  // i taken round the ring
  void setBit(uint32_t i, bool one);
  // The 8 bits from i on (round the ring), the first as the most significant.
  uint8_t byteAt(uint32_t i) const;
  void putByte(uint32_t i, uint8_t value);
  // Calls f(i) for every 1 bit i in [from, to), in order (to at most size()).
  template <class F>
  void forEachOne(uint32_t from, uint32_t to, F f) const {
    if (bytes_.empty()) return;
    for (uint32_t byte = from >> 3; byte < (to + 7) >> 3; ++byte) {
      for (uint32_t v = bytes_[byte]; v != 0;) {
        const uint32_t high = 31 - static_cast<uint32_t>(__builtin_clz(v));
        v ^= 1u << high;
        const uint32_t i = 8 * byte + 7 - high;
        if (i >= from && i < to) f(i);
      }
    }
  }
  bool operator==(const TrackBits&) const = default;

 private:
  uint32_t size_ = 0;
  std::vector<uint8_t> bytes_;
};

// ---- What the read circuit makes of a ring of bits once round: SYNC is active after every bit
// that ends a run of 10 or more 1s; while it is, the bit counter is held, and the 0 that ends it
// is the first bit of a byte; every 8 counted bits complete a byte (the last 8 bits read).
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

}  // namespace sim
