#include "sim/read_circuit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

constexpr int kWrapCells = 4;  // cells after which the counter shifts a 1 of its own
constexpr double kRevolutionQuarters = 800000;  // at 300 rpm

// Flux changes of a written track as cells of its own ring, in the order they pass from angle 0:
// bit i lies at cell (i + start) mod n.
std::vector<uint32_t> changesOf(const WrittenTrack& t) {
  const uint32_t n = t.bits.size();
  const uint32_t start = t.start % n;
  std::vector<uint32_t> cells;
  cells.reserve(n / 2);
  t.bits.forEachOne(n - start, n, [&](uint32_t i) { cells.push_back(i + start - n); });
  t.bits.forEachOne(0, n - start, [&](uint32_t i) { cells.push_back(i + start); });
  return cells;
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

// One track read on the clock of its own rate: the circuit follows it cell for cell, but for
// the 1s its counter adds where no change comes for four cells.
ReadView locked(const WrittenTrack& t, int density) {
  std::vector<uint32_t> changes;
  t.bits.forEachOne(0, t.bits.size(), [&](uint32_t i) { changes.push_back(i); });
  if (changes.empty()) return freeRunning(density);
  const uint32_t n = t.bits.size();
  ReadView v;
  v.bits = t.bits;
  v.start = t.start;
  v.locked = true;
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint32_t next = i + 1 < changes.size() ? changes[i + 1] : changes.front() + n;
    for (uint32_t at = changes[i] + kWrapCells; at < next; at += kWrapCells)
      v.bits.setBit(at, true);
  }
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

// Any mixture on any clock: the changes as fractions of a revolution (in units of 2^-32 of
// one), each run counted in cells of the clock.
ReadView onClock(std::span<const WrittenTrack* const> heard, int density) {
  constexpr double kUnits = 4294967296.0;  // a revolution
  std::vector<uint32_t> changes;
  for (const WrittenTrack* t : heard) {
    std::vector<uint32_t> these = changesOf(*t);
    const double perCell = kUnits / t->bits.size();
    const double phase = cellPhase(*t);
    for (uint32_t& c : these) c = static_cast<uint32_t>((c + phase) * perCell);
    if (changes.empty()) {
      changes = std::move(these);
      continue;
    }
    std::vector<uint32_t> merged(changes.size() + these.size());
    std::merge(changes.begin(), changes.end(), these.begin(), these.end(), merged.begin());
    changes = std::move(merged);
  }
  if (changes.empty()) return freeRunning(density);
  // The bit counter steps on every quarter cell of the clock, which runs on regardless; a
  // change clears it, and a bit shifts at its second step after that and every fourth after:
  // a quarter to half a cell after the change, depending on where the clock stood.
  const double quarters = 4 * kRevolutionQuarters / zoneOfDensity(density).cellQuarters;
  const double quartersPerUnit = std::round(quarters) / kUnits;
  auto run = [&](size_t i) {
    const double next = i + 1 < changes.size() ? changes[i + 1] : changes.front() + kUnits;
    const double firstShift = std::floor(changes[i] * quartersPerUnit) + 2;
    const double shifts = std::ceil((next * quartersPerUnit - firstShift) / kWrapCells);
    return static_cast<uint32_t>(std::max(shifts, 0.0));
  };
  uint64_t total = 0;
  for (size_t i = 0; i < changes.size(); ++i) total += run(i);
  ReadView v;
  if (total == 0) {  // changes so dense that every cell sees one
    v.bits = TrackBits(1);
    v.bits.setBit(0, true);
    return framed(std::move(v));
  }
  std::vector<uint8_t> bytes((total + 7) / 8, 0);
  uint64_t at = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint32_t cells = run(i);
    for (uint32_t j = 0; j < cells; j += kWrapCells) {
      bytes[(at + j) >> 3] |= static_cast<uint8_t>(0x80 >> ((at + j) & 7));
    }
    at += cells;
  }
  v.bits = TrackBits(static_cast<uint32_t>(total), std::move(bytes));
  v.start = static_cast<uint32_t>(
      static_cast<uint64_t>(changes.front() / kUnits * static_cast<double>(total) + 0.5) % total);
  return framed(std::move(v));
}

}  // namespace

ReadView readTracks(std::span<const WrittenTrack* const> heard, int density) {
  std::vector<const WrittenTrack*> written;
  for (const WrittenTrack* t : heard) {
    if (!t->bits.blank()) written.push_back(t);
  }
  if (written.size() == 1 && written.front()->density == (density & 3)) {
    return locked(*written.front(), density);
  }
  return onClock(written, density);
}

}  // namespace sim
