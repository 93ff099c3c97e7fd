#include "sim/disk/mechanism.h"

#include <algorithm>

#include "sim/disk/d64_track.h"

namespace sim {

namespace {

constexpr int kByteCells = 8;
constexpr int kDensities = 4;

int64_t floorDiv(int64_t a, int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t floorMod(int64_t a, int64_t b) {
  return a - floorDiv(a, b) * b;
}

// A head movement for each change of the stepper phase (mod 4): one half-track inward for +1,
// outward for -1; +2 pulls equally both ways and moves nothing.
constexpr int kStep[4] = {0, +1, 0, -1};

// An absolute cell as a place in a view's read pattern (counted from its origin) and the
// revolution it falls in.
struct RingPosition {
  int64_t revolution;
  uint32_t cell;
};
RingPosition ringPosition(int64_t cell, const ReadView& v) {
  const int64_t from = cell - v.start - v.scan.origin;
  const int64_t size = v.bits.size();
  return {floorDiv(from, size), static_cast<uint32_t>(floorMod(from, size))};
}
int64_t absoluteCell(const ReadView& v, int64_t revolution, uint32_t cell) {
  return v.start + v.scan.origin + revolution * v.bits.size() + cell;
}

// The first sync span that begins after ring cell r: the one before it holds r if any does.
std::vector<ReadScan::Span>::const_iterator spanAfter(const ReadScan& scan, uint32_t r) {
  return std::upper_bound(scan.syncs.begin(), scan.syncs.end(), r,
                          [](uint32_t v, const ReadScan::Span& s) { return v < s.first; });
}

}  // namespace

DiskMechanism::DiskMechanism(DiskImage& disk)
    : DiskMechanism(disk, DiskSurface::fromImage(disk), Spindle()) {}

DiskMechanism::DiskMechanism(DiskImage& disk, DiskSurface surface, Spindle spindle)
    : disk_(disk),
      surface_(std::move(surface)),
      spindle_(spindle),
      views_(static_cast<size_t>((kInnerHalfTrack + 1) * kDensities)) {}

// ---- Views

// The head hears the track at its own position if anything is written there, else what is
// written on either side of it.
const ReadView& DiskMechanism::viewAt(int halfTrack, int density) const {
  std::optional<ReadView>& v = views_[static_cast<size_t>(halfTrack * kDensities + density)];
  if (!v) {
    const WrittenTrack& own = surface_.track(halfTrack);
    std::vector<const WrittenTrack*> heard = {&own};
    if (own.bits.blank()) {
      heard = {&surface_.track(std::max(halfTrack - 1, kOuterHalfTrack)),
               &surface_.track(std::min(halfTrack + 1, kInnerHalfTrack))};
      if (heard[0] == heard[1] || halfTrack == kOuterHalfTrack || halfTrack == kInnerHalfTrack) {
        heard.pop_back();
      }
    }
    v = circuit_.read(heard, density);
  }
  return *v;
}

void DiskMechanism::forgetViews(int halfTrack) {
  for (int h = std::max(halfTrack - 1, kOuterHalfTrack);
       h <= std::min(halfTrack + 1, kInnerHalfTrack); ++h) {
    for (int d = 0; d < kDensities; ++d) views_[static_cast<size_t>(h * kDensities + d)].reset();
  }
  here_ = nullptr;
}

const ReadView& DiskMechanism::view() const {
  if (!here_) {
    here_ = &viewAt(halfTrack_, density_);
    ring_.emplace(spindle_, here_->bits.size());
  }
  return *here_;
}

// ---- The view under the head in closed form

int64_t DiskMechanism::cellsBy(Cycle c) const {
  view();
  return ring_->cellsBy(c);
}

DiskMechanism::Cycle DiskMechanism::cycleOf(int64_t cell) const {
  view();
  return ring_->cycleWhen(cell + 1);
}

int64_t DiskMechanism::firstCellFrom(Cycle c) const {
  return c == 0 ? 0 : cellsBy(c - 1);
}

uint8_t DiskMechanism::byteEndingAt(int64_t cell) const {
  const ReadView& v = view();
  return v.bits.byteAt(
      static_cast<uint32_t>(floorMod(cell - (kByteCells - 1) - v.start, v.bits.size())));
}

std::optional<int64_t> DiskMechanism::nextReady(int64_t from) const {
  const ReadView& v = view();
  switch (v.scan.kind) {
    case ReadScan::Kind::kNoSync:
      return from + floorMod(kByteCells - 1 - from, kByteCells);
    case ReadScan::Kind::kAllSync:
      return std::nullopt;
    case ReadScan::Kind::kSynced:
      break;
  }
  if (v.scan.readyAt.empty()) return std::nullopt;
  RingPosition p = ringPosition(from, v);
  auto it = std::lower_bound(v.scan.readyAt.begin(), v.scan.readyAt.end(), p.cell);
  if (it == v.scan.readyAt.end()) {
    ++p.revolution;
    it = v.scan.readyAt.begin();
  }
  return absoluteCell(v, p.revolution, *it);
}

std::optional<int64_t> DiskMechanism::lastReady(int64_t upTo) const {
  const ReadView& v = view();
  switch (v.scan.kind) {
    case ReadScan::Kind::kNoSync:
      return upTo - floorMod(upTo - (kByteCells - 1), kByteCells);
    case ReadScan::Kind::kAllSync:
      return std::nullopt;
    case ReadScan::Kind::kSynced:
      break;
  }
  if (v.scan.readyAt.empty()) return std::nullopt;
  RingPosition p = ringPosition(upTo, v);
  auto it = std::upper_bound(v.scan.readyAt.begin(), v.scan.readyAt.end(), p.cell);
  if (it == v.scan.readyAt.begin()) {
    --p.revolution;
    it = v.scan.readyAt.end();
  }
  return absoluteCell(v, p.revolution, *std::prev(it));
}

bool DiskMechanism::inSyncAfter(int64_t cell) const {
  const ReadView& v = view();
  if (v.scan.kind != ReadScan::Kind::kSynced) return v.scan.kind == ReadScan::Kind::kAllSync;
  const uint32_t r = ringPosition(cell, v).cell;
  const auto it = spanAfter(v.scan, r);
  return it != v.scan.syncs.begin() && r <= std::prev(it)->last;
}

int64_t DiskMechanism::nextSenseChange(int64_t cell) const {
  const ReadView& v = view();
  const uint32_t r = ringPosition(cell, v).cell;
  const auto it = spanAfter(v.scan, r);
  if (it != v.scan.syncs.begin() && r <= std::prev(it)->last) {
    return cell + (std::prev(it)->last - r) + 1;
  }
  // Outside a sync there is always one ahead in this revolution: the last reaches the cell
  // before origin.
  return cell + (it->first - r);
}

// ---- The mechanism

int DiskMechanism::stepped(int phase) const {
  const int to = halfTrack_ + kStep[(phase - phase_) & kPhaseMask];
  return std::clamp(to, kOuterHalfTrack, kInnerHalfTrack);
}

void DiskMechanism::setControl(uint8_t portB, bool writeMode, Cycle now) {
  const int phase = portB & kPhaseMask;
  const int halfTrack = stepped(phase);
  const int density = (portB >> kDensityShift) & 3;
  const bool motor = (portB & kMotor) != 0;
  const bool moved = halfTrack != halfTrack_ || density != density_;
  if (writing_ && (!writeMode || moved)) finishWrite();
  const bool startsWriting = writeMode && (!writing_ || moved);
  if (moved || motor != motor_ || writeMode != writing_) since_ = now;
  if (moved) here_ = nullptr;
  phase_ = phase;
  halfTrack_ = halfTrack;
  density_ = density;
  motor_ = motor;
  writing_ = writeMode;
  if (startsWriting) {
    takeTrackForWriting();
    // The byte counter runs on: the first byte is loaded 8 cells after the last one read.
    const int64_t cell = cellsBy(now) - 1;
    writeAnchor_ = lastReady(cell).value_or(cell);
  }
}

// The head writes on the cells of the view it reads: a track it does not read cell for cell
// (another density, neighbours heard from a half-track, nothing written) becomes that view.
void DiskMechanism::takeTrackForWriting() {
  WrittenTrack& own = surface_.track(halfTrack_);
  const ReadView& v = view();
  if (v.locked && !own.bits.blank()) return;
  own = {v.bits, density_, v.start};
  forgetViews(halfTrack_);
}

void DiskMechanism::finishWrite() {
  if (!written_) return;
  written_ = false;
  forgetViews(halfTrack_);
  if (halfTrack_ % 2 == 0) storeTrack(surface_.track(halfTrack_).bits, halfTrack_ / 2, disk_);
}

std::optional<int64_t> DiskMechanism::nextReadyCell(int64_t from) const {
  if (!writing_) return nextReady(from);
  const int64_t m = std::max<int64_t>(1, -floorDiv(writeAnchor_ - from, kByteCells));
  return writeAnchor_ + kByteCells * m;
}

std::optional<int64_t> DiskMechanism::lastReadyCell(int64_t upTo) const {
  if (!writing_) return lastReady(upTo);
  const int64_t m = floorDiv(upTo - writeAnchor_, kByteCells);
  if (m < 1) return std::nullopt;
  return writeAnchor_ + kByteCells * m;
}

uint8_t DiskMechanism::sense(Cycle now) const {
  const bool sync = motor_ && !writing_ && inSyncAfter(cellsBy(now) - 1);
  return static_cast<uint8_t>((protected_ ? 0 : kWritable) | (sync ? 0 : kNoSync));
}

DiskMechanism::Cycle DiskMechanism::senseStableUntil(Cycle now) const {
  if (!motor_ || writing_ || view().scan.kind != ReadScan::Kind::kSynced) return kNoEvent;
  return cycleOf(nextSenseChange(cellsBy(now) - 1)) - 1;
}

DiskMechanism::Cycle DiskMechanism::nextByteReady(Cycle from) const {
  if (!motor_) return kNoEvent;
  const std::optional<int64_t> cell = nextReadyCell(firstCellFrom(std::max(from, since_)));
  return cell ? cycleOf(*cell) : kNoEvent;
}

bool DiskMechanism::lastByteReady(Cycle after, Cycle now, Cycle* at, uint8_t* byte) const {
  if (!motor_) return false;
  const std::optional<int64_t> cell = lastReadyCell(cellsBy(now) - 1);
  if (!cell || *cell < 0) return false;
  const Cycle when = cycleOf(*cell);
  if (when <= after || when < since_) return false;
  if (at) *at = when;
  if (byte) *byte = byteEndingAt(*cell);
  return true;
}

// The byte goes onto the written track and into the view, whose cells are the track's.
void DiskMechanism::writeByte(Cycle at, uint8_t portA) {
  if (!writing_ || !motor_ || protected_) return;
  const std::optional<int64_t> cell = lastReadyCell(cellsBy(at) - 1);
  if (!cell || *cell < 0 || cycleOf(*cell) < since_) return;
  WrittenTrack& own = surface_.track(halfTrack_);
  view();
  ReadView& v = *views_[static_cast<size_t>(halfTrack_ * kDensities + density_)];
  const int64_t size = own.bits.size();
  own.bits.putByte(static_cast<uint32_t>(floorMod(*cell + 1 - own.start, size)), portA);
  v.bits.putByte(static_cast<uint32_t>(floorMod(*cell + 1 - v.start, size)), portA);
  written_ = true;
}

}  // namespace sim
