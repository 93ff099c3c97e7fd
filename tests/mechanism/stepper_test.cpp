// The stepper: phase changes move the head by half-tracks, between the two stops; what the
// head then reads is that track, and no track's headers between tracks.
#include <gtest/gtest.h>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

std::vector<int> repeated(int delta, int times, std::vector<int> then = {}) {
  std::vector<int> deltas(static_cast<size_t>(times), delta);
  deltas.insert(deltas.end(), then.begin(), then.end());
  return deltas;
}

TEST(Stepper, PhaseChangesMoveTheHead) {
  struct Case {
    const char* name;
    std::vector<int> deltas;  // phase changes, mod 4
    int halfTrack;
  };
  const std::vector<Case> cases = {
      {"power-on", {}, 36},
      {"+1 inward", {+1}, 37},
      {"-1 outward", {-1}, 35},
      {"+2 holds", {+2}, 36},
      {"+2, then +1 from there", {+2, +1}, 37},
      {"a track inward", {+1, +1}, 38},
      {"inward and back", {+1, +1, -1}, 37},
      {"+3 is -1", {+3, +3}, 34},
      {"to track 1", repeated(-1, 34), 2},
      {"track 1 is the outer stop", repeated(-1, 45), 2},
      {"off the stop again", repeated(-1, 45, {+1, +1}), 4},
      {"the inner stop", repeated(+1, 60), 84},
      {"off the inner stop", repeated(+1, 60, {-1}), 83},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DiskImage disk = patternDisk();
    DiskMechanism m(disk);
    Head head(m);
    for (int d : c.deltas) head.step(d);
    ASSERT_EQ(m.halfTrack(), c.halfTrack);

    const int track = c.halfTrack / 2;
    const std::vector<Block> blocks =
        blocksOf(watch(m, head.now(), head.now() + revolution(track) / 4));
    const bool formatted = c.halfTrack % 2 == 0 && track <= disk.tracks();
    int headers = 0;
    for (const Block& b : blocks) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (h && (*h)[0] == 0x08 && (*h)[1] == ((*h)[2] ^ (*h)[3] ^ (*h)[4] ^ (*h)[5])) {
        EXPECT_EQ((*h)[3], track);
        ++headers;
      }
    }
    EXPECT_EQ(headers > 0, formatted);
  }
}

// The head moves with the motor off as well, and the LED and density bits move nothing.
TEST(Stepper, OnlyThePhaseBitsStep) {
  sim::DiskImage disk = patternDisk();
  DiskMechanism m(disk);
  m.setControl(0x00, false, 10);
  m.setControl(0x01, false, 20);
  EXPECT_EQ(m.halfTrack(), 37);
  EXPECT_FALSE(m.motorOn());
  m.setControl(0x01 | 0x08 | 0x60, false, 30);
  EXPECT_EQ(m.halfTrack(), 37);
  m.setControl(0x02 | kMotor, false, 40);
  EXPECT_EQ(m.halfTrack(), 38);
  EXPECT_TRUE(m.motorOn());
}

}  // namespace
}  // namespace mechtest
