/*
 * Maps drive cycles to whole cells passed and back, for a motor whose speed may swing. The mean
 * part is an exact 128-bit quotient; the sine is added in floating point as turns ahead of it.
 * Under a swing the inverse only guesses, then asks cellsBy, so both directions agree.
 */
#include "sim/disk/spindle.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;
}  // namespace

SpindleSpeed swingingSpeed(uint64_t seed, double rpm, double wobble) {
  SpindleSpeed s{rpm, wobble, 1, 0};
  if (seed == 0) return s;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  const double u = static_cast<double>(x & 0xFFFFFFFFu) / 4294967296.0;
  const double v = static_cast<double>(x >> 32) / 4294967296.0;
  // u runs from 0 to just under 1, so the period runs from 0.5 to just under 2 s; u = 0.5 gives 1
  // s.
  s.periodSeconds = 0.5 * std::pow(4.0, u);
  s.phase = 2 * kPi * v;
  return s;
}

Spindle::Spindle(const SpindleSpeed& speed)
    : speed_(speed),
      milliRpm_(static_cast<uint64_t>(std::llround(speed.rpm * 1000))),
      omega_(2 * kPi / (speed.periodSeconds * 1e6)) {
  // turns(t) = rpm t / 6e7 + wobble / 6e7 * (sin(omega t + phase) - sin(phase)) / omega
  swingAmplitude_ = speed.wobble / 6e7 / omega_;
}

// Taking off sin(phase) makes the lead 0 at cycle 0.
double Spindle::swingTurns(Cycle c) const {
  return swingAmplitude_ *
         (std::sin(omega_ * static_cast<double>(c) + speed_.phase) - std::sin(speed_.phase));
}

// Keeps a pointer, so the spindle must outlive the ring.
Spindle::Ring::Ring(const Spindle& spindle, uint32_t cells)
    : spindle_(&spindle),
      cells_(cells),
      rate_(spindle.milliRpm_ * cells),
      perCycle_(static_cast<double>(rate_) / static_cast<double>(kPerTurn)),
      perCell_(static_cast<double>(kPerTurn) / static_cast<double>(rate_)) {}

int64_t Spindle::swingingCellsBy(Cycle c, uint32_t cells) const {
  const uint64_t rate = milliRpm_ * cells;
  const uint64_t whole =
      settle(static_cast<Wide>(c) * rate, kPerTurn,
             static_cast<double>(c) * static_cast<double>(rate) / static_cast<double>(kPerTurn));
  // The remainder is below kPerTurn and fits 64 bits; leaving whole out of the double keeps the
  // fraction precise at large c.
  const uint64_t rest = static_cast<uint64_t>(static_cast<Wide>(c) * rate - Wide{whole} * kPerTurn);
  const double fraction = static_cast<double>(rest) / static_cast<double>(kPerTurn);
  // floor, not a cast, because the swing can lag: 0.2 - 0.5 = -0.3 gives -1, one cell fewer.
  return static_cast<int64_t>(whole) +
         static_cast<int64_t>(std::floor(fraction + swingTurns(c) * cells));
}

// Rounds of the fixed point c = linear(count - swing(c)) come within a cycle or so (the swing's
// slope is a tenth of the mean at most); the integer mapping then decides.
Spindle::Cycle Spindle::swingingCycleWhen(int64_t count, uint32_t cells) const {
  const double perCell = static_cast<double>(kPerTurn) / static_cast<double>(milliRpm_ * cells);
  double guess = static_cast<double>(count) * perCell;
  for (int i = 0; i < 3; ++i) {
    const double swing = swingTurns(static_cast<Cycle>(std::max(guess, 0.0))) * cells;
    guess = (static_cast<double>(count) - swing) * perCell;
  }
  // The loops end at the smallest c whose count reaches the target, provided cellsBy does not fall
  // as c grows.
  Cycle c = static_cast<Cycle>(std::max(guess, 0.0));
  while (c > 0 && cellsBy(c - 1, cells) >= count) --c;
  while (cellsBy(c, cells) < count) ++c;
  return c;
}

double Spindle::meanRevolution() const {
  return 6e7 / speed_.rpm;
}

}  // namespace sim
