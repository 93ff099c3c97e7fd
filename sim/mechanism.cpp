/*
 * Answers questions about the spinning disk by arithmetic on the cycle count instead of stepping
 * through it. A cycle becomes an absolute cell number, the cell is reduced to a place in the
 * track's stored scan, and the cell found there is turned back into a cycle. In write mode the
 * byte rhythm comes from an anchor cell instead of the scan, which is out of date until the write
 * session ends. setControl is the one place where head, motor and mode change, and it closes a
 * write session before the head moves.
 */
#include "sim/mechanism.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int kByteCells = 8;

// Rounds down where C++ division rounds toward zero, since cells before a track's origin give
// negative differences; b must be positive. For a = -3, b = 8 this gives -1, and floorMod gives 5.
int64_t floorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// A head movement for each change of the stepper phase (mod 4): one half-track inward for +1,
// outward for -1; +2 pulls equally both ways and moves nothing.
constexpr int kStep[4] = {0, +1, 0, -1};

// An absolute cell as a place in a track's read pattern (counted from its origin) and the
// revolution it falls in.
struct RingPosition {
  int64_t revolution;
  uint32_t cell;
};
// With origin 20 and size 100, cell 5 is at -15, so it falls in revolution -1 at ring cell 85.
RingPosition ringPosition(int64_t cell, uint32_t origin, uint32_t size) {
  const int64_t from = cell - origin;
  return {floorDiv(from, size), static_cast<uint32_t>(floorMod(from, size))};
}

// The first sync span that begins after ring cell r: the one before it holds r if any does.
std::vector<ReadScan::Span>::const_iterator spanAfter(const ReadScan& scan, uint32_t r) {
  return std::upper_bound(scan.syncs.begin(), scan.syncs.end(), r,
                          [](uint32_t v, const ReadScan::Span& s) { return v < s.first; });
}

}  // namespace

// ---- One surface's read circuit in closed form

int64_t DiskMechanism::Surface::cellsBy(Cycle c) const {
  return static_cast<int64_t>(4 * c / static_cast<Cycle>(cellQuarters));
}

// Rounds up to the first whole cycle at which the cell is over. With 13 quarters, cell 0 ends at
// 3.25 cycles and so counts from cycle 4, where cellsBy first gives 1.
DiskMechanism::Cycle DiskMechanism::Surface::cycleOf(int64_t cell) const {
  return (static_cast<Cycle>(cell + 1) * static_cast<Cycle>(cellQuarters) + 3) / 4;
}

// Inverse of cycleOf: the first cell whose end lies beyond cycle c - 1. Cycle 0 is handled apart
// because c - 1 would wrap round in unsigned arithmetic.
int64_t DiskMechanism::Surface::firstCellFrom(Cycle c) const {
  return c == 0 ? 0 : static_cast<int64_t>(4 * (c - 1) / static_cast<Cycle>(cellQuarters));
}

uint8_t DiskMechanism::Surface::byteEndingAt(int64_t cell) const {
  return bits.byteAt(static_cast<uint32_t>(floorMod(cell - (kByteCells - 1), bits.size())));
}

std::optional<int64_t> DiskMechanism::Surface::nextReady(int64_t from) const {
  switch (scan.kind) {
    case ReadScan::Kind::kNoSync:
      // Unsynced bytes end at absolute cells 7, 15, 23 and so on, not restarting at each
      // revolution: from 10 gives 15.
      return from + floorMod(kByteCells - 1 - from, kByteCells);
    case ReadScan::Kind::kAllSync:
      return std::nullopt;
    case ReadScan::Kind::kSynced:
      break;
  }
  if (scan.readyAt.empty()) return std::nullopt;
  RingPosition p = ringPosition(from, scan.origin, bits.size());
  auto it = std::lower_bound(scan.readyAt.begin(), scan.readyAt.end(), p.cell);
  if (it == scan.readyAt.end()) {
    ++p.revolution;
    it = scan.readyAt.begin();
  }
  return scan.origin + p.revolution * bits.size() + *it;
}

std::optional<int64_t> DiskMechanism::Surface::lastReady(int64_t upTo) const {
  switch (scan.kind) {
    case ReadScan::Kind::kNoSync:
      return upTo - floorMod(upTo - (kByteCells - 1), kByteCells);
    case ReadScan::Kind::kAllSync:
      return std::nullopt;
    case ReadScan::Kind::kSynced:
      break;
  }
  if (scan.readyAt.empty()) return std::nullopt;
  RingPosition p = ringPosition(upTo, scan.origin, bits.size());
  auto it = std::upper_bound(scan.readyAt.begin(), scan.readyAt.end(), p.cell);
  if (it == scan.readyAt.begin()) {
    --p.revolution;
    it = scan.readyAt.end();
  }
  return scan.origin + p.revolution * bits.size() + *std::prev(it);
}

bool DiskMechanism::Surface::inSyncAfter(int64_t cell) const {
  if (scan.kind != ReadScan::Kind::kSynced) return scan.kind == ReadScan::Kind::kAllSync;
  const uint32_t r = ringPosition(cell, scan.origin, bits.size()).cell;
  const auto it = spanAfter(scan, r);
  return it != scan.syncs.begin() && r <= std::prev(it)->last;
}

int64_t DiskMechanism::Surface::nextSenseChange(int64_t cell) const {
  const uint32_t r = ringPosition(cell, scan.origin, bits.size()).cell;
  const auto it = spanAfter(scan, r);
  if (it != scan.syncs.begin() && r <= std::prev(it)->last) {
    return cell + (std::prev(it)->last - r) + 1;
  }
  // Outside a sync there is always one ahead in this revolution: the last reaches the cell
  // before origin.
  return cell + (it->first - r);
}

// ---- The mechanism

DiskMechanism::DiskMechanism(DiskImage& disk)
    : disk_(disk), surfaces_(static_cast<size_t>(kInnerHalfTrack + 1)) {
  for (int h = kOuterHalfTrack; h <= kInnerHalfTrack; ++h) {
    Surface& s = surfaces_[static_cast<size_t>(h)];
    const int track = h / 2;
    s.cellQuarters = zoneOf(track).cellQuarters;
    // Odd half-tracks lie between tracks and stay blank, with the length of the next track
    // outward.
    s.bits = h % 2 == 0 ? encodeTrack(disk_, track) : TrackBits(zoneOf(track).bits);
    s.scan = scanTrack(s.bits);
  }
}

const TrackBits& DiskMechanism::surface(int halfTrack) const {
  return surfaces_[static_cast<size_t>(std::clamp(halfTrack, kOuterHalfTrack, kInnerHalfTrack))]
      .bits;
}

int DiskMechanism::stepped(int phase) const {
  // The mask turns a wrap of the phase into a single step: 3 to 0 gives 1 (inward), 0 to 3 gives 3
  // (outward).
  const int to = halfTrack_ + kStep[(phase - phase_) & kPhaseMask];
  return std::clamp(to, kOuterHalfTrack, kInnerHalfTrack);
}

void DiskMechanism::setControl(uint8_t portB, bool writeMode, Cycle now) {
  const int phase = portB & kPhaseMask;
  const int halfTrack = stepped(phase);
  const bool motor = (portB & kMotor) != 0;
  const bool moved = halfTrack != halfTrack_;
  // Must come before halfTrack_ changes, because finishWrite works on the track under the head.
  if (writing_ && (!writeMode || moved)) finishWrite();
  const bool startsWriting = writeMode && (!writing_ || moved);
  if (moved || motor != motor_ || writeMode != writing_) since_ = now;
  phase_ = phase;
  halfTrack_ = halfTrack;
  motor_ = motor;
  writing_ = writeMode;
  if (startsWriting) {
    // The byte counter runs on: the first byte is loaded 8 cells after the last one read.
    const int64_t cell = here().cellsBy(now) - 1;
    // On a track of nothing but 1s no byte was ever completed, so the rhythm counts from the last
    // complete cell.
    writeAnchor_ = here().lastReady(cell).value_or(cell);
  }
}

void DiskMechanism::finishWrite() {
  if (!written_) return;
  written_ = false;
  Surface& s = here();
  s.scan = scanTrack(s.bits);
  if (halfTrack_ % 2 == 0) storeTrack(s.bits, halfTrack_ / 2, disk_);
}

std::optional<int64_t> DiskMechanism::nextReadyCell(int64_t from) const {
  if (!writing_) return here().nextReady(from);
  // The double negation rounds up: anchor 100 and from 109 give m = 2, cell 116. At least 1, since
  // the anchor itself belongs to the time before writing.
  const int64_t m = std::max<int64_t>(1, -floorDiv(writeAnchor_ - from, kByteCells));
  return writeAnchor_ + kByteCells * m;
}

std::optional<int64_t> DiskMechanism::lastReadyCell(int64_t upTo) const {
  if (!writing_) return here().lastReady(upTo);
  const int64_t m = floorDiv(upTo - writeAnchor_, kByteCells);
  if (m < 1) return std::nullopt;
  return writeAnchor_ + kByteCells * m;
}

uint8_t DiskMechanism::sense(Cycle now) const {
  const bool sync = motor_ && !writing_ && here().inSyncAfter(here().cellsBy(now) - 1);
  return static_cast<uint8_t>((protected_ ? 0 : kWritable) | (sync ? 0 : kNoSync));
}

DiskMechanism::Cycle DiskMechanism::senseStableUntil(Cycle now) const {
  if (!motor_ || writing_ || here().scan.kind != ReadScan::Kind::kSynced) return kNoEvent;
  // sense() first differs at the cycle where the changing cell completes, so the cycle before it
  // is the last stable one.
  return here().cycleOf(here().nextSenseChange(here().cellsBy(now) - 1)) - 1;
}

DiskMechanism::Cycle DiskMechanism::nextByteReady(Cycle from) const {
  if (!motor_) return kNoEvent;
  const std::optional<int64_t> cell = nextReadyCell(here().firstCellFrom(std::max(from, since_)));
  return cell ? here().cycleOf(*cell) : kNoEvent;
}

bool DiskMechanism::lastByteReady(Cycle after, Cycle now, Cycle* at, uint8_t* byte) const {
  if (!motor_) return false;
  const std::optional<int64_t> cell = lastReadyCell(here().cellsBy(now) - 1);
  // A negative cell lies before cycle 0 and would become a huge cycle in cycleOf.
  if (!cell || *cell < 0) return false;
  const Cycle when = here().cycleOf(*cell);
  if (when <= after || when < since_) return false;
  if (at) *at = when;
  if (byte) *byte = here().byteEndingAt(*cell);
  return true;
}

void DiskMechanism::writeByte(Cycle at, uint8_t portA) {
  if (!writing_ || !motor_ || protected_) return;
  const std::optional<int64_t> cell = lastReadyCell(here().cellsBy(at) - 1);
  if (!cell || *cell < 0 || here().cycleOf(*cell) < since_) return;
  Surface& s = here();
  // All 8 bits go down at once, in the cells after this byte-ready. The next byte-ready, 8 cells
  // on, therefore reads this same byte back through byteEndingAt.
  s.bits.putByte(static_cast<uint32_t>(floorMod(*cell + 1, s.bits.size())), portA);
  written_ = true;
}

}  // namespace sim
