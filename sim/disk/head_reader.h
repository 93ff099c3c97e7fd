// What passes under the head, for any reader of the surface (the DOS model once it sits on the
// board, a tool, a test): the read circuit's bits at a moment, and the syncs and headers that
// come by. It asks the mechanism alone, so that it sees the head, the density and the disk's
// speed as they are; the motor does not matter (the disk turns regardless), nor does write mode.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/disk/mechanism.h"

namespace sim {

class HeadReader {
 public:
  using Cycle = DiskMechanism::Cycle;

  explicit HeadReader(const DiskMechanism& mechanism) : m_(mechanism) {}

  // The last 8 bits the read circuit shifted out by cycle t, the latest the least significant.
  uint8_t bitsBefore(Cycle t) const;
  // The first cycle at or after `from` at which a sync ends (its first 0 complete: SYNC goes
  // off and the block's first bit has passed); kNoEvent where the head reads no sync.
  Cycle nextSyncEnd(Cycle from) const;

  struct Header {
    Cycle syncEnd = 0;               // as above: the header's first bit
    Cycle ready = 0;                 // its tenth GCR byte complete
    std::array<uint8_t, 8> bytes{};  // $08, checksum, sector, track, id2, id1, $0F, $0F
    bool validGcr = false;
    bool checksumRight = false;  // bytes[1] is the XOR of sector, track and the ids
  };
  // The next block after a sync that begins as a header does ($52: block id $08 in GCR), among
  // the next `syncs` syncs.
  std::optional<Header> nextHeader(Cycle from, int syncs = 200) const;

 private:
  const DiskMechanism& m_;
};

}  // namespace sim
