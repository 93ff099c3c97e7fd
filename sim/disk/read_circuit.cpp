#include "sim/disk/read_circuit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

constexpr int kWrapCells = 4;  // cells after which the counter shifts a 1 of its own
constexpr double kRevolutionQuarters = 800000;  // at 300 rpm

// Flux changes of a written track as cells of its own ring, in the order they pass from angle 0:
// bit i lies at cell (i + start) mod n.
void changesOf(const WrittenTrack& t, std::vector<uint32_t>& cells) {
  const uint32_t n = t.bits.size();
  const uint32_t start = t.start % n;
  cells.clear();
  t.bits.forEachOne(n - start, n, [&](uint32_t i) { cells.push_back(i + start - n); });
  t.bits.forEachOne(0, n - start, [&](uint32_t i) { cells.push_back(i + start); });
}

// The bits of a run of `cells` clock cells after a flux change.
void appendRun(TrackBits& out, uint32_t at, int64_t cells) {
  for (int64_t j = 0; j < cells; j += kWrapCells) out.setBit(at + static_cast<uint32_t>(j), true);
}

ReadView framed(ReadView v) {
  v.scan = scanTrack(v.bits);
  return v;
}

// No flux at all: the counter runs free (on a ring of whole bytes, so that it has no seam).
ReadView freeRunning(int density) {
  ReadView v;
  const uint32_t bits = zoneOfDensity(density).bits;
  v.bits = TrackBits(bits - bits % 8);
  appendRun(v.bits, 0, v.bits.size());
  return framed(std::move(v));
}

// Where a track's cells fall within the whole cells its start is counted in: two tracks written
// apart have no reason to share a grid, so each gets a fraction of a cell of its own (from its
// start, and so from the seed).
double cellPhase(const WrittenTrack& t) {
  uint32_t h = (t.start ^ t.bits.size() * 0x9E3779B1u) * 0x85EBCA6Bu;
  h ^= h >> 15;
  return (h & 0xFFFF) / 65536.0;
}

}  // namespace

// One track read on the clock of its own rate: the circuit follows it cell for cell, but for
// the 1s its counter adds where no change comes for four cells.
ReadView ReadCircuit::locked(const WrittenTrack& t, int density) {
  std::vector<uint32_t>& changes = changes_;
  changes.clear();
  t.bits.forEachOne(0, t.bits.size(), [&](uint32_t i) { changes.push_back(i); });
  if (changes.empty()) return freeRunning(density);
  const uint32_t n = t.bits.size();
  ReadView v;
  v.bits = t.bits;
  v.start = t.start;
  v.locked = true;
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint32_t next = i + 1 < changes.size() ? changes[i + 1] : changes.front() + n;
    for (uint32_t at = changes[i] + kWrapCells; at < next; at += kWrapCells) {
      v.bits.setBit(at, true);
    }
  }
  return framed(std::move(v));
}

// Any mixture on any clock. The bit counter steps on every quarter cell of the clock, which runs
// on regardless; a change clears it, and a bit shifts at its second step after that and every
// fourth after: a quarter to half a cell after the change, depending on where the clock stood.
// The changes are counted in those quarters from angle 0, as fixed point with 14 bits of
// fraction (a revolution has fewer than 2^18 quarters).
ReadView ReadCircuit::onClock(std::span<const WrittenTrack* const> heard, int density) {
  constexpr int kFraction = 14;
  constexpr uint64_t kStep = uint64_t{kWrapCells} << kFraction;
  const uint64_t turn = static_cast<uint64_t>(std::llround(4 * kRevolutionQuarters /
                                                           zoneOfDensity(density).cellQuarters))
                        << kFraction;
  changes_.clear();
  for (const WrittenTrack* t : heard) {
    changesOf(*t, cells_);
    const double perCell = static_cast<double>(turn) / t->bits.size();
    const double phase = cellPhase(*t);
    for (uint32_t& c : cells_) c = static_cast<uint32_t>((c + phase) * perCell);
    merged_.resize(changes_.size() + cells_.size());
    std::merge(changes_.begin(), changes_.end(), cells_.begin(), cells_.end(), merged_.begin());
    changes_.swap(merged_);
  }
  if (changes_.empty()) return freeRunning(density);
  // Each change's run of shifts, in place of the change (the first is kept for the wrap).
  const uint64_t first = changes_.front();
  uint64_t total = 0;
  for (size_t i = 0; i < changes_.size(); ++i) {
    const uint64_t next = i + 1 < changes_.size() ? changes_[i + 1] : first + turn;
    const uint64_t shift = ((uint64_t{changes_[i]} >> kFraction) + 2) << kFraction;
    changes_[i] = next > shift ? static_cast<uint32_t>((next - shift + kStep - 1) / kStep) : 0;
    total += changes_[i];
  }
  ReadView v;
  if (total == 0) {  // changes so dense that every cell sees one
    v.bits = TrackBits(1);
    v.bits.setBit(0, true);
    return framed(std::move(v));
  }
  std::vector<uint8_t> bytes((total + 7) / 8, 0);
  uint64_t at = 0;
  for (uint32_t run : changes_) {
    for (uint32_t j = 0; j < run; j += kWrapCells) {
      bytes[(at + j) >> 3] |= static_cast<uint8_t>(0x80 >> ((at + j) & 7));
    }
    at += run;
  }
  v.bits = TrackBits(static_cast<uint32_t>(total), std::move(bytes));
  v.start = static_cast<uint32_t>(static_cast<double>(first) / static_cast<double>(turn) *
                                      static_cast<double>(total) +
                                  0.5) %
            static_cast<uint32_t>(total);
  return framed(std::move(v));
}

ReadView ReadCircuit::read(std::span<const WrittenTrack* const> heard, int density) {
  const WrittenTrack* written[2] = {};
  size_t n = 0;
  for (const WrittenTrack* t : heard) {
    if (!t->bits.blank() && n < 2) written[n++] = t;
  }
  if (n == 1 && written[0]->density == (density & 3)) return locked(*written[0], density);
  return onClock(std::span(written, n), density);
}

ReadView readTracks(std::span<const WrittenTrack* const> heard, int density) {
  return ReadCircuit().read(heard, density);
}

}  // namespace sim
