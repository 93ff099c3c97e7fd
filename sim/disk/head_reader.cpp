#include "sim/disk/head_reader.h"

#include <algorithm>
#include <vector>

#include "sim/disk/d64_track.h"
#include "sim/disk/gcr.h"

namespace sim {

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

constexpr uint8_t kHeaderGcrFirst = 0x52;  // $08 and the first half of the checksum, in GCR

}  // namespace

uint8_t HeadReader::bitsBefore(Cycle t) const {
  const ReadView& v = m_.view();
  const int64_t last = m_.cellsBy(t) - 1;
  return v.bits.byteAt(static_cast<uint32_t>(floorMod(last - 7 - v.start, v.bits.size())));
}

DiskMechanism::Cycle HeadReader::nextSyncEnd(Cycle from) const {
  const ReadView& v = m_.view();
  if (v.scan.kind != ReadScan::Kind::kSynced) return DiskMechanism::kNoEvent;
  const int64_t size = v.bits.size();
  // The end of a sync is the cell after its last 1; its place counted from the read pattern's
  // origin, the first at or after the first cell that completes from `from` on.
  const int64_t first = from == 0 ? 0 : m_.cellsBy(from - 1);
  const int64_t base = v.start + v.scan.origin;
  const int64_t revolution = floorDiv(first - base, size);
  for (int64_t r = revolution;; ++r) {
    for (const ReadScan::Span& s : v.scan.syncs) {
      const int64_t end = base + r * size + s.last + 1;
      if (end >= first) return m_.cycleOf(end);
    }
  }
}

std::optional<HeadReader::Header> HeadReader::nextHeader(Cycle from, int syncs) const {
  const ReadView& v = m_.view();
  for (int i = 0; i < syncs; ++i) {
    const Cycle end = nextSyncEnd(from);
    if (end == DiskMechanism::kNoEvent) return std::nullopt;
    // The cell the sync's first 0 completes in, and the bytes from that bit on.
    const int64_t cell = m_.cellsBy(end) - 1;
    std::vector<uint8_t> gcr;
    for (int b = 0; b < kHeaderGcrBytes; ++b) {
      gcr.push_back(
          v.bits.byteAt(static_cast<uint32_t>(floorMod(cell + 8 * b - v.start, v.bits.size()))));
    }
    from = end + 1;
    if (gcr[0] != kHeaderGcrFirst) continue;
    Header h;
    h.syncEnd = end;
    h.ready = m_.cycleOf(cell + 8 * kHeaderGcrBytes - 1);
    std::vector<uint8_t> bytes;
    h.validGcr = gcrDecode(gcr, &bytes);
    std::copy_n(bytes.begin(), kHeaderBytes, h.bytes.begin());
    h.checksumRight = h.bytes[1] == (h.bytes[2] ^ h.bytes[3] ^ h.bytes[4] ^ h.bytes[5]);
    return h;
  }
  return std::nullopt;
}

}  // namespace sim
