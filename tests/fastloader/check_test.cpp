// The frame's check: no change of two bytes in the same way gets through, wherever they are.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "fake_drive.h"
#include "fast/fast.h"

namespace {

void randomFrame(uint8_t* frame, uint32_t seed) {
  std::mt19937 random(seed);
  for (int i = 0; i < 257; ++i) frame[i] = static_cast<uint8_t>(random());
  fakedrive::addFrameChecks(frame);
}

}  // namespace

// A sampling fault repeats: the same bits of two bytes read wrong. A sum of GF(256) weights
// repeats 255 places apart and let bytes 0 and 255 changed by $50 through; every pair of the
// frame's 260 places (its check bytes among them) with every change is refused here.
TEST(FrameCheck, RefusesEveryPairOfBytesChangedTheSameWay) {
  uint8_t frame[kSectorFrameLength];
  randomFrame(frame, 7);
  ASSERT_TRUE(frameChecksOut(frame));
  long accepted = 0;
  for (int change = 1; change < 256; ++change) {
    for (int i = 0; i < kSectorFrameLength; ++i) {
      frame[i] ^= change;
      for (int j = i + 1; j < kSectorFrameLength; ++j) {
        frame[j] ^= change;
        accepted += frameChecksOut(frame);
        frame[j] ^= change;
      }
      frame[i] ^= change;
    }
  }
  EXPECT_EQ(accepted, 0);
}

// One wrong byte, whatever the change; and two wrong bytes next to each other, whatever the
// changes (a burst of up to 16 bits).
TEST(FrameCheck, RefusesEveryOneByteAndEveryNeighbouringTwoByteChange) {
  for (uint32_t seed : {1u}) {
    uint8_t frame[kSectorFrameLength];
    randomFrame(frame, seed);
    ASSERT_TRUE(frameChecksOut(frame));
    long accepted = 0;
    for (int i = 0; i + 1 < kSectorFrameLength; ++i) {
      for (int a = 0; a < 256; ++a) {
        frame[i] ^= a;
        for (int b = a == 0 ? 1 : 0; b < 256; ++b) {
          frame[i + 1] ^= b;
          accepted += frameChecksOut(frame);
          frame[i + 1] ^= b;
        }
        frame[i] ^= a;
      }
    }
    EXPECT_EQ(accepted, 0) << seed;
  }
}
