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

  Spindle() : Spindle(SpindleSpeed{}) {}
  explicit Spindle(const SpindleSpeed& speed);

  // Cells of a ring of `cells` a revolution that have wholly passed by cycle c.
  int64_t cellsBy(Cycle c, uint32_t cells) const;
  // The first cycle by which `count` cells have passed (0 for a count of 0 or less).
  Cycle cycleWhen(int64_t count, uint32_t cells) const;
  // One revolution at the mean speed, in cycles.
  double meanRevolution() const;
  const SpindleSpeed& speed() const { return speed_; }

 private:
  double swingTurns(Cycle c) const;  // turns ahead of the mean speed by cycle c

  SpindleSpeed speed_;
  uint64_t milliRpm_;      // the mean speed in thousandths of an rpm
  double swingAmplitude_;  // turns
  double omega_;           // radians a cycle of the swing
};

}  // namespace sim
