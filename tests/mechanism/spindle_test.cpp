// The turning disk: its speed and wobble, the angles a seed gives the tracks, and what the head
// sees of them.
#include "sim/disk/spindle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

using sim::Spindle;
using sim::SpindleSpeed;

// Both ways of the mapping agree: the first cycle by which k cells have passed is the one at
// which the count reaches k, near and far (up to about 3 hours), with and without wobble.
TEST(Spindle, CellsAndCyclesAgree) {
  std::mt19937_64 random(5);
  for (const SpindleSpeed& speed :
       {SpindleSpeed{}, SpindleSpeed{298.75, 0, 1, 0}, SpindleSpeed{301, 3, 0.7, 2.0}}) {
    const Spindle spindle(speed);
    for (uint32_t cells : {50000u, 53333u, 57142u, 61538u, 61537u, 7u}) {
      for (int i = 0; i < 300; ++i) {
        const int64_t k = static_cast<int64_t>(random() % (i < 150 ? 10'000'000 : 4'000'000'000));
        const Spindle::Cycle c = spindle.cycleWhen(k, cells);
        ASSERT_GE(spindle.cellsBy(c, cells), k) << cells << " " << k;
        ASSERT_LT(spindle.cellsBy(c - 1, cells), k) << cells << " " << k;
      }
    }
  }
}

// 300 rpm: a revolution is 200,000 cycles exactly on every ring; another speed, 60 s / rpm.
TEST(Spindle, AMeanSpeedOfRpm) {
  const Spindle exact;
  for (uint32_t cells : {50000u, 61538u}) {
    for (Spindle::Cycle revolutions : {1ull, 7ull, 1'000'000ull}) {
      EXPECT_EQ(exact.cellsBy(revolutions * 200000, cells),
                static_cast<int64_t>(revolutions * cells));
      EXPECT_EQ(exact.cellsBy(revolutions * 200000 - 1, cells),
                static_cast<int64_t>(revolutions * cells) - 1);
    }
  }
  for (double rpm : {290.0, 299.5, 310.0}) {
    const Spindle s(SpindleSpeed{rpm, 0, 1, 0});
    const double revolution = 60e6 / rpm;
    EXPECT_NEAR(static_cast<double>(s.cycleWhen(100 * 50000, 50000)), 100 * revolution, 1) << rpm;
  }
}

// With wobble the speed swings slowly between rpm - W and rpm + W: revolutions taken one at a
// time vary by that much and no more, and over whole swings they come back to the mean.
TEST(Spindle, TheSpeedSwingsAroundItsMean) {
  const SpindleSpeed speed{300, 1.5, 0.8, 0.3};
  const Spindle s(speed);
  constexpr uint32_t kCells = 50000;
  double shortest = 1e9, longest = 0;
  for (int r = 0; r < 40; ++r) {
    const double one = static_cast<double>(s.cycleWhen((r + 1) * kCells, kCells) -
                                           s.cycleWhen(r * kCells, kCells));
    shortest = std::min(shortest, one);
    longest = std::max(longest, one);
  }
  EXPECT_GT(shortest, 60e6 / 301.5 - 2);
  EXPECT_LT(longest, 60e6 / 298.5 + 2);
  // A revolution takes a quarter of a swing, which evens out a little of it.
  EXPECT_GT(longest - shortest, 0.6 * (60e6 / 298.5 - 60e6 / 301.5)) << "it does swing";
  // Ten swings (8 s) later the disk is where the mean speed puts it, to a cell.
  const int64_t cells = s.cellsBy(8'000'000, kCells);
  EXPECT_NEAR(static_cast<double>(cells), 8e6 * 300 / 60e6 * kCells, 1.0);
}

TEST(Spindle, ASeedGivesTheSwingItsPeriodAndPhase) {
  const SpindleSpeed zero = sim::swingingSpeed(0, 300, 1);
  EXPECT_EQ(zero.periodSeconds, 1);
  EXPECT_EQ(zero.phase, 0);
  std::set<double> periods;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    const SpindleSpeed s = sim::swingingSpeed(seed, 299, 2);
    EXPECT_EQ(s.rpm, 299);
    EXPECT_EQ(s.wobble, 2);
    EXPECT_GE(s.periodSeconds, 0.5);
    EXPECT_LE(s.periodSeconds, 2);
    EXPECT_GE(s.phase, 0);
    EXPECT_LT(s.phase, 2 * 3.1416);
    EXPECT_EQ(sim::swingingSpeed(seed, 299, 2).phase, s.phase) << "the same for the same seed";
    periods.insert(s.periodSeconds);
  }
  EXPECT_EQ(periods.size(), 20u);
}

// Seed 0 keeps the fixed angles (a hash of the track's number); every other seed gives other
// angles, the same ones each time.
TEST(Surface, ASeedPlacesEveryTrack) {
  const sim::DiskImage disk = patternDisk();
  std::vector<std::vector<uint32_t>> bySeed;
  for (uint64_t seed : {0ull, 1ull, 2ull, 12345678901ull}) {
    const sim::DiskSurface surface = sim::DiskSurface::fromImage(disk, seed);
    std::vector<uint32_t> starts;
    for (int h = 2; h <= 84; ++h) {
      const sim::WrittenTrack& t = surface.track(h);
      EXPECT_LT(t.start, t.bits.size());
      EXPECT_EQ(t.start, sim::trackStart(seed, h, t.bits.size()));
      starts.push_back(t.start);
    }
    EXPECT_EQ(std::set<uint32_t>(starts.begin(), starts.begin() + 69).size(), 69u)
        << "no two tracks alike";
    EXPECT_EQ(sim::DiskSurface::fromImage(disk, seed).track(20).start, starts[18]);
    bySeed.push_back(starts);
  }
  // The angles the tracks have always had here.
  for (int track : {1, 18, 35}) {
    uint32_t h = static_cast<uint32_t>(track) * 0x9E3779B1u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    const uint32_t bits = sim::zoneOf(track).bits;
    EXPECT_EQ(bySeed[0][static_cast<size_t>(2 * track - 2)], h % bits) << track;
  }
  for (size_t a = 0; a < bySeed.size(); ++a) {
    for (size_t b = a + 1; b < bySeed.size(); ++b) EXPECT_NE(bySeed[a], bySeed[b]);
  }
}

// What the head sees: a track at 299 rpm comes round in 200,669 cycles; with wobble a sector's
// header comes round a revolution later in more or less time, the same for the same seed.
TEST(Spindle, TheHeadSeesTheDiskTurnAtItsSpeed) {
  auto headerTimes = [](const SpindleSpeed& speed, uint64_t seed) {
    sim::DiskImage disk = patternDisk();
    DiskMechanism m(disk, sim::DiskSurface::fromImage(disk, seed), Spindle(speed));
    Head head(m);
    head.seek(2 * 30);
    std::vector<Cycle> times;
    for (const Block& b : blocksOf(watch(m, head.now(), head.now() + 10 * 200700))) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (h && (*h)[0] == 0x08 && (*h)[2] == 5) times.push_back(b.syncOff);
    }
    return times;
  };
  const std::vector<Cycle> steady = headerTimes(SpindleSpeed{299, 0, 1, 0}, 0);
  ASSERT_GE(steady.size(), 9u);
  for (size_t i = 1; i < steady.size(); ++i) EXPECT_NEAR(steady[i] - steady[i - 1], 200669, 1);

  const std::vector<Cycle> wobbly = headerTimes(sim::swingingSpeed(3, 300, 3), 3);
  ASSERT_GE(wobbly.size(), 9u);
  std::set<Cycle> revolutions;
  for (size_t i = 1; i < wobbly.size(); ++i) {
    const Cycle r = wobbly[i] - wobbly[i - 1];
    EXPECT_GE(r, 60e6 / 303 - 1);
    EXPECT_LE(r, 60e6 / 297 + 1);
    revolutions.insert(r);
  }
  EXPECT_GT(revolutions.size(), 3u);
  EXPECT_EQ(headerTimes(sim::swingingSpeed(3, 300, 3), 3), wobbly);
  EXPECT_NE(headerTimes(sim::swingingSpeed(4, 300, 3), 4).front(), wobbly.front());
}

}  // namespace
}  // namespace mechtest
