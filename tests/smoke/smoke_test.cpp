/*
 * Checks that formatted text from printOut reaches the fake platform's console output unchanged.
 */
#include <gtest/gtest.h>

#include "fake_platform.h"

TEST(Smoke, PrintOutReachesTheConsole) {
  FakePlatform fake;
  // 378 already fills the width of three, so no blank is added.
  printOut("LPT port IO address: %3x\n", 0x378);
  EXPECT_EQ(fake.output, "LPT port IO address: 378\n");
}
