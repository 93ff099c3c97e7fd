// The timing base measured on the simulated PCs: the calibration against the DOS clock.
#include <gtest/gtest.h>

#include "link/link.h"
#include "sim_fixture.h"

namespace {

uint32_t calibrateOn(const char* preset, uint32_t clockStartSeconds) {
  simhost::SimConfig c = defaultSimConfig();
  c.preset = *simhost::findPreset(preset);
  c.clockStartSeconds = clockStartSeconds;
  SimFixture f(std::move(c));
  calibrateSpeed();
  return SpeedIndex;
}

}  // namespace

// A fast PC completes more passes a second than 16 bits can count; the count is kept whole.
TEST(Calibration, AFastPcIsCountedWithoutOverflow) {
  const uint32_t modern = calibrateOn("modern", 12 * 3600);
  const uint32_t pentium = calibrateOn("pentium", 12 * 3600);
  EXPECT_GT(modern, 65535u);
  EXPECT_EQ(TuneStep, pentium / 256);
  // A pass is 12000 loop iterations and a clock read: 0.3 ns and 1 us on the modern preset.
  EXPECT_NEAR(modern, 1e9 / (12000 * 0.3 + 1000), modern * 0.02);
  EXPECT_NEAR(pentium, 1e9 / (12000 * 8.0 + 2000), pentium * 0.02);
}

// Started in second 59 of a minute, the calibration waits for second 0 and measures the same.
TEST(Calibration, TheSecondAfter59Is0) {
  const uint32_t normal = calibrateOn("486", 12 * 3600 + 30);
  const uint32_t wrapped = calibrateOn("486", 12 * 3600 + 59);
  EXPECT_NEAR(wrapped, normal, normal * 0.02);
  EXPECT_GT(wrapped, 0u);
}
