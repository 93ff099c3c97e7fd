// Addressing and channel operations: the byte sequences on the bus, the hold-back that gives the
// last data byte its EOI, and a bus without a drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_device.h"
#include "link/link.h"

namespace {

std::string repeated(const std::string& line, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += line;
  return all;
}

// The report for a byte that no device answers; the tests on an empty bus expect one of these for
// each byte tried.
const std::string kNotPresent = "Error: SD01 - Device not present.\n";

// Runs each call against the scripted drive and compares what the drive received. In the expected
// text a byte in brackets went out under ATN, a bare one is data, and /EOI marks the last data
// byte. Command bytes are a base plus a number: 0x20 + 8 is LISTEN for device 8, 0xF0 + 8 opens
// channel 8, 0xE0 + 15 closes channel 15.
TEST_F(BusTest, ChannelOperationsPutTheirBytesOnTheBus) {
  // Zero bytes at the end, in the middle and alone: sendBuffer has to go by the length it is
  // given, because stopping at a zero would lose data.
  static const uint8_t six[] = {'M', '-', 'E', 0x03, 0x04, 0x00};
  static const uint8_t zeros[] = {0x4D, 0x00, 0x00, 0x04};
  static const uint8_t zero[] = {0x00};
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* bytes;
  };
  const Case cases[] = {
      {"open 8 #", [] { openChannel(8, 8, "#"); }, "[28] [F8] 23/EOI [3F]"},
      {"close 15", [] { closeChannel(8, 15); }, "[28] [EF] [3F]"},
      {"open 0 $", [] { openChannel(8, 0, "$"); }, "[28] [F0] 24/EOI [3F]"},
      {"talk 0, untalk",
       [] {
         busTalk(8, 0);
         busUntalk();
       },
       "[48] [60] [5F]"},
      {"talk 8, untalk",
       [] {
         busTalk(8, 8);
         busUntalk();
       },
       "[48] [68] [5F]"},
      {"buffer of six", [] { sendBuffer(8, 15, six, 6); }, "[28] [6F] 4D 2D 45 03 04 00/EOI [3F]"},
      {"buffer with zero bytes", [] { sendBuffer(8, 2, zeros, 4); },
       "[28] [62] 4D 00 00 04/EOI [3F]"},
      {"buffer of one zero byte", [] { sendBuffer(8, 15, zero, 1); }, "[28] [6F] 00/EOI [3F]"},
      {"string", [] { sendString(8, 15, "I0"); }, "[28] [6F] 49 30/EOI [3F]"},
      {"open with a long name", [] { openChannel(8, 2, "DATA,S,R"); },
       "[28] [F2] 44 41 54 41 2C 53 2C 52/EOI [3F]"},
      {"listen without secondary",
       [] {
         // With -1 no secondary address is sent, so the data byte follows LISTEN directly.
         busListen(8, -1);
         queueByte(0x01);
         busUnlisten();
       },
       "[28] 01/EOI [3F]"},
      {"held byte goes out before the next command",
       [] {
         busListen(8, 2);
         // The byte is held back until it is known whether another follows. The TALK on the next
         // line settles that, so 41 leaves with EOI before 48 does.
         queueByte(0x41);
         busTalk(8, 2);
         busUntalk();
       },
       "[28] [62] 41/EOI [48] [62] [5F]"},
      {"empty name", [] { openChannel(8, 8, ""); }, ""},
      {"empty string", [] { sendString(8, 15, ""); }, ""},
      {"no channel to close", [] { closeChannel(8, -1); }, ""},
      {"empty buffer", [] { sendBuffer(8, 15, six, 0); }, ""},
      {"no buffer", [] { sendBuffer(8, 15, nullptr, 6); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.received.clear();
    // Drops the writes of the case before, so that the check for an empty log covers this call
    // alone.
    pc.control.clear();
    c.call();
    EXPECT_EQ(describe(drive.received), c.bytes);
    EXPECT_EQ(pc.output, "");
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_TRUE(pc.interrupts);
    EXPECT_EQ(ControlShadow, kReset);  // idle again
    if (*c.bytes == 0) {
      EXPECT_TRUE(pc.control.empty());  // not even LISTEN
    }
  }
}

TEST_F(BusTest, TalkHandsClkToTheDriveAndLeavesThePcHoldingData) {
  // Two bytes are scripted, so EOI has to come with the second one.
  drive.talkData[0] = {0x01, 0x04};
  busTalk(8, 0);
  EXPECT_EQ(pc.output, "");
  EXPECT_EQ(ControlShadow, kReset | kData);  // listener: DATA held, ATN and CLK released
  EXPECT_FALSE(clkReleased());               // the drive holds CLK
  EXPECT_EQ(receiveByte(), 0x01);
  EXPECT_EQ(receiveByte(), 0x04);
  EXPECT_EQ(EoiFlag, 1);
  busUntalk();
  EXPECT_EQ(describe(drive.received), "[48] [60] [5F]");
}

// The command byte under ATN: CLK is let go for a moment before UNLISTEN only.
TEST(AtnByte, ClkStaysUntilAtnIsPulledExceptBeforeUnlisten) {
  struct Case {
    uint8_t command;
    uint8_t start;
    std::vector<uint8_t> firstWrites;
  };
  // The values combine ATN 0x01, CLK 0x02, RESET 0x04 and DATA 0x08; RESET is released when its
  // bit is 1, the others when it is 0. In the first row 06 still holds CLK, 04 lets it go, 05
  // pulls ATN and 07 pulls CLK again. For 0x28 from the same start, 06 goes straight to 07.
  // Repeated values appear because a line driver writes even when its bit does not change.
  const Case cases[] = {
      {0x3F, kReset | kClk, {0x06, 0x04, 0x05, 0x07, 0x07}},
      {0x28, kReset | kClk, {0x06, 0x07, 0x07, 0x07}},
      {0x28, kReset, {0x04, 0x05, 0x07, 0x07}},
      {0x5F, kReset | kAtn | kClk, {0x07, 0x07, 0x07, 0x07}},
      {0x48, kReset | kClk | kData, {0x06, 0x07, 0x07, 0x07}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int{c.command});
    BusPlatform pc;  // no drive: only the PC's own writes matter here
    setLptPort(0x378);
    SpeedIndex = 100;
    PortReadNs = 1000;
    // Sets the shadow without a port write, so the first entry in the log is already sendAtnByte's
    // own.
    ControlShadow = c.start;
    sendAtnByte(c.command);
    ASSERT_GE(pc.control.size(), c.firstWrites.size());
    std::vector<uint8_t> first;
    for (size_t i = 0; i < c.firstWrites.size(); ++i) first.push_back(pc.control[i].value);
    EXPECT_EQ(first, c.firstWrites);
    EXPECT_EQ(pc.output, kNotPresent);
  }
}

// Nothing waits for the absent drive with interrupts disabled: the PC's clock and keyboard go on.
TEST(NoDrive, OpenGivesOneReportPerByteAndNeverWaitsWithInterruptsDisabled) {
  const char* names[] = {"I", "UI", "N:TEST,01"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    BusPlatform pc;
    setLptPort(0x378);
    SpeedIndex = 100;
    PortReadNs = 1000;
    initBus();
    // A failed byte does not cut the sequence short: "UI" gives 2 + 3 = 5 reports.
    openChannel(8, 15, name);
    // LISTEN, the secondary, the name's bytes and UNLISTEN.
    EXPECT_EQ(pc.output, repeated(kNotPresent, static_cast<int>(strlen(name)) + 3));
    EXPECT_EQ(pc.readsWithInterruptsOff, 0u);
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_EQ(ControlShadow, kReset);
  }
}

// TALK and its secondary each go unanswered, and then nobody pulls CLK to take over as talker.
// That last wait needs its own limit, which ends in RD04.
TEST(NoDrive, TalkEndsWithNoTurnaroundInsteadOfWaitingForever) {
  BusPlatform pc;
  setLptPort(0x378);
  SpeedIndex = 100;
  PortReadNs = 1000;
  initBus();
  busTalk(8, 0);
  EXPECT_EQ(pc.output, kNotPresent + kNotPresent + "Error: RD04 - No turnaround.\n");
  EXPECT_TRUE(pc.interrupts);
}

// Unlike on the empty bus, the drive accepts both command bytes here and only fails to take over
// CLK, so RD04 is the sole report.
TEST_F(BusTest, DriveThatNeverTakesTheTalkEndsWithRD04AndTheCallerCarriesOn) {
  drive.turnsAround = false;
  drive.talkData[0] = {0x01, 0x04};
  uint64_t start = pc.now;
  busTalk(8, 0);
  EXPECT_EQ(pc.output, "Error: RD04 - No turnaround.\n");
  EXPECT_EQ(ErrorFlag, 1);
  EXPECT_GE(secondsSince(start), 3.0);  // longer than a sector read with retries
  EXPECT_TRUE(pc.interrupts);
  EXPECT_EQ(ControlShadow, kReset | kData);  // the PC stays listener
  pc.output.clear();
  // -1 lies outside 0 to 255, so a timeout cannot be mistaken for a data byte.
  EXPECT_EQ(receiveByte(), -1);
  EXPECT_EQ(pc.output, "Error: RD01 - Read timeout.\n");
  // The failed turnaround left the PC holding DATA; busUntalk is still needed to bring the lines
  // back to idle.
  busUntalk();
  EXPECT_EQ(describe(drive.received), "[48] [60] [5F]");
  EXPECT_EQ(ControlShadow, kReset);
}

}  // namespace
