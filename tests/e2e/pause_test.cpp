// The program held up by its PC where an interrupt may hold it: every bus transmission comes
// through whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "forwarding_platform.h"
#include "link/link.h"
#include "sim_fixture.h"

namespace {

// Holds the PC up for a while right after it pulls ATN, as an interrupt would that came just
// then, wherever the program has interrupts enabled.
class HeldUpAfterAtn : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  void outPort(uint16_t port, uint8_t value) override {
    const bool atnPulled = port == LptControlPort && (value & CableAtn) && !(last_ & CableAtn);
    if (port == LptControlPort) last_ = value;
    ForwardingPlatform::outPort(port, value);
    if (atnPulled && interruptsEnabled()) {
      pc().waitNs(300000);
      ++holds;
    }
  }
  int holds = 0;

 private:
  uint8_t last_ = 0;
};

// Before UNLISTEN the PC lets go of CLK for a moment: a listener that still sees it released
// once ATN has come takes a command byte as begun and misses the UNLISTEN.
TEST(HeldUp, APauseRightAfterAtnCostsNoCommand) {
  d64::Builder disk("PAUSE", "P1");
  simhost::SimConfig config = defaultSimConfig();
  std::string reason;
  ASSERT_TRUE(config.disk.load(disk.image(), &reason)) << reason;
  SimFixture f(std::move(config));
  f.startLink();
  HeldUpAfterAtn held(f.pc());
  setPlatform(&held);
  uint8_t block[256];
  for (int i = 0; i < 3; ++i) {
    openChannel(8, 8, "#");
    EXPECT_EQ(readBlock(8, 18, 0, block), 1);
    closeChannel(8, 8);
    closeChannel(8, CommandChannel);
  }
  setPlatform(&f.pc());
  EXPECT_GT(held.holds, 0);
  EXPECT_EQ(f.console().transcript.find("Error"), std::string::npos) << f.console().transcript;
  EXPECT_EQ(memcmp(block, disk.sector(18, 0), 256), 0);
}

}  // namespace
