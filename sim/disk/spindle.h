// The turning disk: how far it has turned at each drive cycle. The motor keeps a mean speed
// (300 rpm on a drive adjusted as the service manual asks) around which the speed may swing
// slowly, as a sine: speed(t) = rpm + wobble * cos(2 pi t / period + phase).
//
// Positions are counted in cells of a ring of n cells a revolution (a track's bits, or the bit
// cells of the read clock), from the disk's angle 0 at cycle 0; both directions of the mapping
// give integers, so that "how many cells by cycle c" and "the first cycle by which k cells have
// passed" always agree, whatever the floating point does inside. Without wobble the mapping is
// exact rational arithmetic.
#pragma once

#include <cstdint>

namespace sim {

struct SpindleSpeed {
  double rpm = 300;
  double wobble = 0;         // rpm either side of the mean, at most a tenth of it
  double periodSeconds = 1;  // of one swing
  double phase = 0;          // radians at cycle 0
};

// The speed a seed gives a motor of mean speed `rpm` that swings `wobble` rpm either side: seed
// 0 swings once a second from phase 0, other seeds once every 0.5 to 2 s from a phase of their
// own.
SpindleSpeed swingingSpeed(uint64_t seed, double rpm, double wobble);

class Spindle {
 public:
  using Cycle = uint64_t;  // drive cycles, 1 MHz
  // Cycles a minute times the thousandths: cells by c = c * milliRpm * cells / kPerTurn. The
  // exact products are 128 bits wide; a floating-point guess put right by multiplying back
  // avoids dividing them (it is off by one at most for any time this simulator reaches).
  static constexpr uint64_t kPerTurn = 60'000'000ull * 1000ull;
  using Wide = unsigned __int128;

  Spindle() : Spindle(SpindleSpeed{}) {}
  explicit Spindle(const SpindleSpeed& speed);

  // The mapping for rings of one size, worked out once: the board asks it about every byte
  // under the head.
  class Ring {
   public:
    Ring(const Spindle& spindle, uint32_t cells);
    // Cells that have wholly passed by cycle c.
    int64_t cellsBy(Cycle c) const {
      if (spindle_->speed_.wobble != 0) return spindle_->swingingCellsBy(c, cells_);
      return static_cast<int64_t>(
          settle(static_cast<Wide>(c) * rate_, kPerTurn, static_cast<double>(c) * perCycle_));
    }
    // The first cycle by which `count` cells have passed (0 for a count of 0 or less).
    Cycle cycleWhen(int64_t count) const {
      if (count <= 0) return 0;
      if (spindle_->speed_.wobble != 0) return spindle_->swingingCycleWhen(count, cells_);
      // The first c with c * rate >= count * kPerTurn.
      return settle(static_cast<Wide>(count) * kPerTurn + rate_ - 1, rate_,
                    static_cast<double>(count) * perCell_);
    }

   private:
    const Spindle* spindle_;
    uint32_t cells_;
    uint64_t rate_;    // cells a cycle, times kPerTurn
    double perCycle_;  // cells a cycle
    double perCell_;   // cycles a cell
  };

  // The same for a ring of `cells` a revolution, without keeping anything.
  int64_t cellsBy(Cycle c, uint32_t cells) const { return Ring(*this, cells).cellsBy(c); }
  Cycle cycleWhen(int64_t count, uint32_t cells) const {
    return Ring(*this, cells).cycleWhen(count);
  }
  // One revolution at the mean speed, in cycles.
  double meanRevolution() const;
  const SpindleSpeed& speed() const { return speed_; }

 private:
  // floor(x / d), from a guess a little off.
  static uint64_t settle(Wide x, uint64_t d, double guess) {
    uint64_t q = static_cast<uint64_t>(guess > 0 ? guess : 0);
    while (q > 0 && static_cast<Wide>(q) * d > x) --q;
    while (static_cast<Wide>(q + 1) * d <= x) ++q;
    return q;
  }
  int64_t swingingCellsBy(Cycle c, uint32_t cells) const;
  Cycle swingingCycleWhen(int64_t count, uint32_t cells) const;
  double swingTurns(Cycle c) const;  // turns ahead of the mean speed by cycle c

  SpindleSpeed speed_;
  uint64_t milliRpm_;      // the mean speed in thousandths of an rpm
  double swingAmplitude_;  // turns
  double omega_;           // radians a cycle of the swing
};

}  // namespace sim
