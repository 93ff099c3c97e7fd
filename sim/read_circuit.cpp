#include "sim/read_circuit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace sim {

namespace {

constexpr int kWrapCells = 4;  // cells after which the counter shifts a 1 of its own
constexpr double kRevolutionQuarters = 800000;  // at 300 rpm

// Flux changes of a written track as cells of its own ring, in the order they pass from angle 0.
std::vector<uint32_t> changesOf(const WrittenTrack& t) {
  std::vector<uint32_t> cells;
  const uint32_t n = t.bits.size();
  for (uint32_t c = 0; c < n; ++c) {
    if (t.bits.bit((c + n - t.start % n) % n)) cells.push_back(c);
  }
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

// One track read on the clock of its own rate: the circuit follows it cell for cell.
ReadView locked(const WrittenTrack& t, int density) {
  const std::vector<uint32_t> changes = changesOf(t);
  if (changes.empty()) return freeRunning(density);
  const uint32_t n = t.bits.size();
  ReadView v;
  v.bits = TrackBits(n);
  v.start = changes.front();
  v.locked = true;
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint32_t next = i + 1 < changes.size() ? changes[i + 1] : changes.front() + n;
    appendRun(v.bits, changes[i] - v.start, next - changes[i]);
  }
  return framed(std::move(v));
}

// Any mixture on any clock: the changes as fractions of a revolution, each run counted in cells
// of the clock (a cell shifts once half of it has passed since the change).
ReadView onClock(std::span<const WrittenTrack* const> heard, int density) {
  std::vector<double> changes;
  for (const WrittenTrack* t : heard) {
    if (t->bits.blank()) continue;
    const double n = t->bits.size();
    std::vector<double> these;
    for (uint32_t c : changesOf(*t)) these.push_back(c / n);
    std::vector<double> merged(changes.size() + these.size());
    std::merge(changes.begin(), changes.end(), these.begin(), these.end(), merged.begin());
    changes = std::move(merged);
  }
  if (changes.empty()) return freeRunning(density);
  const double cell = zoneOfDensity(density).cellQuarters / kRevolutionQuarters;
  std::vector<int64_t> runs(changes.size());
  int64_t total = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const double next = i + 1 < changes.size() ? changes[i + 1] : changes.front() + 1;
    runs[i] =
        std::max<int64_t>(0, static_cast<int64_t>(std::ceil((next - changes[i]) / cell - 0.5)));
    total += runs[i];
  }
  ReadView v;
  v.bits = TrackBits(static_cast<uint32_t>(std::max<int64_t>(total, 1)));
  v.start = static_cast<uint32_t>(std::llround(changes.front() * static_cast<double>(total))) %
            v.bits.size();
  uint32_t at = 0;
  for (int64_t run : runs) {
    appendRun(v.bits, at, run);
    at += static_cast<uint32_t>(run);
  }
  if (total == 0) v.bits.setBit(0, true);  // changes so dense that every cell sees one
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
