// The second device on the simulated serial bus, a listener only, driven by a talker written
// here from the bus protocol: it answers ATN, hears its commands, and holds or lets go of DATA
// at the end of ATN as it was addressed.
#include "sim/bus/listener_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/bus/bus.h"

namespace {

using sim::kAtn;
using sim::kClk;
using sim::kData;
using sim::kReset;

// The PC's side of the bus as a talker, each line change followed by the device's answer, and
// each step of the handshake checked as it goes.
class Talker {
 public:
  explicit Talker(int number) : device_(bus_, number) {}

  sim::ListenerDevice& device() { return device_; }
  bool deviceHoldsData() const { return (bus_.devicePulls() & kData) != 0; }
  uint8_t devicePulls() const { return bus_.devicePulls(); }

  void pull(uint8_t lines) { set(bus_.pcPulls() | lines); }
  void release(uint8_t lines) { set(bus_.pcPulls() & ~lines); }

  // One byte from CLK pulled: ready to send, the listener ready, eight bits least significant
  // first (DATA released for a 1), and the listener's acknowledge after the eighth.
  void sendByte(uint8_t value) {
    ASSERT_TRUE(deviceHoldsData()) << "the listener holds DATA until the talker is ready";
    release(kClk);
    ASSERT_FALSE(deviceHoldsData()) << "ready for data";
    pull(kClk);
    for (int bit = 0; bit < 8; ++bit) {
      if ((value >> bit) & 1) {
        release(kData);
      } else {
        pull(kData);
      }
      release(kClk);
      ASSERT_FALSE(deviceHoldsData()) << "DATA pulled while bit " << bit << " is valid";
      pull(kClk);
      release(kData);
      if (bit < 7) {
        ASSERT_FALSE(deviceHoldsData()) << "DATA pulled among the bits, after bit " << bit;
      }
    }
    ASSERT_TRUE(deviceHoldsData()) << "byte " << static_cast<int>(value) << " not acknowledged";
  }

  // A byte for another listener, with ATN released: the device keeps off the lines all through.
  void sendPast(uint8_t value) {
    release(kClk);
    pull(kClk);
    for (int bit = 0; bit < 8; ++bit) {
      if (!((value >> bit) & 1)) pull(kData);
      release(kClk);
      pull(kClk);
      release(kData);
      EXPECT_EQ(devicePulls(), 0) << "bit " << bit;
    }
  }

  // Command bytes under one ATN, then ATN released with CLK kept pulled, as a talker keeps it.
  void underAtn(const std::vector<uint8_t>& commands) {
    pull(kAtn);
    pull(kClk);
    ASSERT_TRUE(deviceHoldsData()) << "ATN answered";
    for (uint8_t c : commands) {
      sendByte(c);
      if (::testing::Test::HasFatalFailure()) return;
    }
    release(kAtn);
  }

 private:
  void set(uint8_t pulls) {
    bus_.setPc(pulls, 0);
    device_.pcChanged();
  }

  sim::SerialBus bus_;
  sim::ListenerDevice device_;
};

std::string heardText(const sim::ListenerDevice& device) {
  std::string text;
  char item[8];
  for (const sim::ListenerDevice::Heard& h : device.heard()) {
    std::snprintf(item, sizeof item, h.underAtn ? "[%02X]" : "%02X", h.value);
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

std::string bracketed(const std::vector<uint8_t>& commands) {
  std::string text;
  char item[8];
  for (uint8_t c : commands) {
    std::snprintf(item, sizeof item, "[%02X]", c);
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

TEST(ListenerDevice, AnswersAtnAtOnceAndLetsGoAtItsEndWhenNotAddressed) {
  Talker pc(4);
  EXPECT_EQ(pc.devicePulls(), 0) << "a device at rest leaves the lines alone";
  pc.pull(kAtn);
  EXPECT_EQ(pc.devicePulls(), kData);
  pc.pull(kClk);
  pc.release(kAtn);
  EXPECT_EQ(pc.devicePulls(), 0);
  EXPECT_FALSE(pc.device().listening());
  EXPECT_TRUE(pc.device().heard().empty());
}

// What the command bytes under one ATN make of the device, seen at ATN's release: a listener
// holds DATA, anything else lets go of every line.
TEST(ListenerDevice, ItsOwnListenMakesItAListenerAndEverythingElseLeavesItUnaddressed) {
  struct Case {
    const char* what;
    int number;
    std::vector<uint8_t> commands;
    bool listener;
  };
  const Case cases[] = {
      {"its LISTEN", 4, {0x24}, true},
      {"its LISTEN at the highest number", 30, {0x3E}, true},
      {"its LISTEN and a data channel", 9, {0x29, 0x6F}, true},
      {"its LISTEN and an OPEN", 9, {0x29, 0xF2}, true},
      {"its LISTEN and a CLOSE", 9, {0x29, 0xE2}, true},
      {"the drive's LISTEN", 9, {0x28}, false},
      {"the drive's LISTEN and a data channel", 9, {0x28, 0x6F}, false},
      {"its LISTEN, then UNLISTEN", 9, {0x29, 0x3F}, false},
      {"its LISTEN, then UNTALK", 9, {0x29, 0x5F}, false},
      {"its LISTEN, then another LISTEN", 9, {0x29, 0x2A}, false},
      {"its LISTEN, then another TALK", 9, {0x29, 0x48}, false},
      {"its TALK: it cannot talk", 9, {0x49, 0x60}, false},
      {"UNLISTEN alone", 9, {0x3F}, false},
      {"another LISTEN, then its own", 5, {0x28, 0x25, 0x61}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Talker pc(c.number);
    pc.underAtn(c.commands);
    if (HasFatalFailure()) return;
    EXPECT_EQ(pc.device().listening(), c.listener);
    EXPECT_EQ(pc.devicePulls(), c.listener ? kData : 0);
    EXPECT_EQ(heardText(pc.device()), bracketed(c.commands)) << "every command byte taken whole";
  }
}

// As a listener the device takes data bytes from the talker until ATN comes again, and lets go
// of the bus after UNLISTEN; data talked while it is unaddressed it leaves alone.
TEST(ListenerDevice, AListenerTakesDataBytesUntilItIsUnlistened) {
  Talker pc(9);
  pc.underAtn({0x28, 0x60});
  ASSERT_FALSE(HasFatalFailure());
  pc.sendPast(0x42);
  pc.sendPast(0x00);
  pc.underAtn({0x3F, 0x29, 0x60});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(pc.deviceHoldsData()) << "not ready until the talker lets go of CLK";
  const std::vector<uint8_t> data = {0x00, 0xFF, 0x5A, 0x81, 0x01, 0x80};
  for (uint8_t value : data) {
    pc.sendByte(value);
    ASSERT_FALSE(HasFatalFailure());
  }
  pc.underAtn({0x3F});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(pc.devicePulls(), 0);
  EXPECT_FALSE(pc.device().listening());
  EXPECT_EQ(heardText(pc.device()), "[28] [60] [3F] [29] [60] 00 FF 5A 81 01 80 [3F]");
}

// RESET makes the device forget that it was addressed, and it hears nothing while RESET is held.
TEST(ListenerDevice, ResetLetsGoOfTheBus) {
  Talker pc(4);
  pc.underAtn({0x24});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(pc.deviceHoldsData());
  pc.pull(kReset);
  EXPECT_EQ(pc.devicePulls(), 0);
  EXPECT_FALSE(pc.device().listening());
  pc.pull(kAtn);
  EXPECT_EQ(pc.devicePulls(), 0) << "deaf while in reset";
  pc.release(kReset);
  EXPECT_EQ(pc.devicePulls(), kData) << "an ATN still held is answered once out of reset";
}

}  // namespace
