// Byte transfer: the handshake, the bits, EOI both ways, the coded reports and the bounds of the
// waits that only the drive can end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_device.h"
#include "link/link.h"

namespace {

using Writes = std::vector<BusPlatform::ControlWrite>;

// DATA as the PC holds it (true = released) at each CLK release once it has taken CLK for the
// bits, i.e. the bits as the listener samples them.
std::vector<bool> bitsOnTheLine(const Writes& w, size_t from) {
  size_t k = from + 1;
  while (k < w.size() && !((w[k].value & kClk) && !(w[k - 1].value & kClk))) ++k;
  std::vector<bool> bits;
  for (size_t j = k + 1; j < w.size(); ++j) {
    if ((w[j - 1].value & kClk) && !(w[j].value & kClk)) bits.push_back(!(w[j].value & kData));
  }
  return bits;
}

std::string errorLine(const char* text) {
  return std::string("Error: ") + text + "\n";
}

class SendByte : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    busListen(8, 15);
    drive.received.clear();
    pc.output.clear();
    mark = pc.control.size();
  }
  size_t mark = 0;
};

TEST_F(SendByte, AcknowledgedByteGoesOutLeastSignificantBitFirstWithInterruptsOff) {
  EXPECT_EQ(sendByte(0x01, false), 0);
  EXPECT_EQ(pc.output, "");
  EXPECT_EQ(describe(drive.received), "01");
  EXPECT_EQ(bitsOnTheLine(pc.control, mark),
            (std::vector<bool>{true, false, false, false, false, false, false, false}));
  // Only the release of DATA comes before interrupts go off.
  EXPECT_TRUE(pc.control[mark].interrupts);
  for (size_t i = mark + 1; i < pc.control.size(); ++i) EXPECT_FALSE(pc.control[i].interrupts);
  EXPECT_TRUE(pc.interrupts);
  EXPECT_EQ(ControlShadow & (kClk | kData), kClk);  // CLK held, DATA released
  EXPECT_EQ(ErrorFlag, 0);
}

TEST_F(SendByte, LastByteWaitsForTheListenersEoiAcknowledge) {
  EXPECT_EQ(sendByte(0xA6, true), 0);
  EXPECT_EQ(describe(drive.received), "A6/EOI");
  EXPECT_EQ(bitsOnTheLine(pc.control, mark),
            (std::vector<bool>{false, true, true, false, false, true, false, true}));
  busUnlisten();
  EXPECT_EQ(describe(drive.received), "A6/EOI [3F]");
  EXPECT_EQ(pc.output, "");
  EXPECT_TRUE(pc.faults.empty());
}

TEST_F(SendByte, ListenerThatBreaksTheFrameGivesItsReport) {
  struct Case {
    const char* name;
    void (*spoil)(FakeDrive&);
    const char* report;
  };
  const Case cases[] = {
      {"DATA pulled before a bit", [](FakeDrive& d) { d.jamAtBit = 3; }, "SD02 - Framing error."},
      {"no acknowledge after the eighth bit", [](FakeDrive& d) { d.acknowledgesFrames = false; },
       "SD03 - Framing error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive = FakeDrive();
    SetUp();
    c.spoil(drive);
    EXPECT_NE(sendByte(0x55, false), 0);
    EXPECT_EQ(pc.output, errorLine(c.report));
    EXPECT_EQ(ErrorFlag, 1);
    EXPECT_TRUE(pc.interrupts);
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_EQ(pc.lastWritten[0x37A] & (kClk | kData), kClk);
  }
}

TEST(SendByteAlone, NoDriveGivesOneReportAtOnceWithoutTouchingInterrupts) {
  BusPlatform pc;  // nothing on the bus
  setLptPort(0x378);
  SpeedIndex = 100;
  PortReadNs = 1000;
  ControlShadow = kReset | kAtn | kClk;
  ErrorFlag = 0;
  EXPECT_NE(sendByte(0x28, false), 0);
  EXPECT_EQ(pc.output, errorLine("SD01 - Device not present."));
  EXPECT_EQ(pc.disables, 0);
  EXPECT_EQ(ErrorFlag, 1);
  // Only DATA was released; ATN and CLK are as they were.
  ASSERT_EQ(pc.control.size(), 1u);
  EXPECT_EQ(pc.control[0].value, kReset | kAtn | kClk);
}

TEST_F(SendByte, ListenerThatNeverGetsReadyEndsWithSD04AfterLongerThanAFormat) {
  drive.holdsData = true;
  for (bool withEoi : {false, true}) {
    SCOPED_TRACE(withEoi ? "last byte" : "byte");
    pc.output.clear();
    ErrorFlag = 0;
    DriveUnresponsive = false;
    uint64_t start = pc.now;
    EXPECT_NE(sendByte(0x49, withEoi), 0);
    EXPECT_EQ(pc.output, errorLine("SD04 - Listener not ready."));
    EXPECT_EQ(ErrorFlag, 1);
    EXPECT_GE(secondsSince(start), 100.0);
    EXPECT_TRUE(pc.interrupts);
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_EQ(ControlShadow & (kClk | kData), kClk);
  }
}

// A wedged listener costs one long wait: the bytes after it give up soon, until one goes
// through again.
TEST_F(SendByte, AfterOneLongWaitTheNextBytesGiveUpSoon) {
  drive.holdsData = true;
  DriveUnresponsive = false;
  uint64_t start = pc.now;
  EXPECT_NE(sendByte(0x49, false), 0);
  EXPECT_GE(secondsSince(start), 100.0);
  EXPECT_TRUE(DriveUnresponsive);
  for (int i = 0; i < 3; ++i) {
    start = pc.now;
    EXPECT_NE(sendByte(0x49, false), 0);
    EXPECT_LT(secondsSince(start), 1.0);
  }
}

TEST_F(SendByte, AByteThatGoesThroughEndsTheShortWaits) {
  DriveUnresponsive = true;
  EXPECT_EQ(sendByte(0x49, false), 0);
  EXPECT_FALSE(DriveUnresponsive);
}

TEST_F(SendByte, ListenerWithoutEoiAcknowledgeEndsWithSD05) {
  drive.acknowledgesEoi = false;
  uint64_t start = pc.now;
  EXPECT_NE(sendByte(0x49, true), 0);
  EXPECT_EQ(pc.output, errorLine("SD05 - No EOI acknowledge."));
  EXPECT_EQ(ErrorFlag, 1);
  EXPECT_GE(secondsSince(start), 0.1);  // far beyond a listener's EOI timeout
  EXPECT_TRUE(pc.interrupts);
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_EQ(ControlShadow & (kClk | kData), kClk);
  // The caller carries on: the next command still reaches the drive.
  drive.received.clear();
  busUnlisten();
  EXPECT_EQ(describe(drive.received), "[3F]");
}

class ReceiveByte : public BusTest {
 protected:
  void talk(std::vector<uint8_t> bytes) {
    drive.talkData[2] = std::move(bytes);
    size_t before = pc.output.size();
    busTalk(8, 2);
    EXPECT_EQ(pc.output.size(), before) << "the talk itself failed: " << pc.output;
  }
};

TEST_F(ReceiveByte, BytesThenTheLastWithEoiAcknowledgePulse) {
  talk({0xA5, 0x3C});
  size_t mark = pc.control.size();
  EXPECT_EQ(receiveByte(), 0xA5);
  EXPECT_EQ(EoiFlag, 0);
  EXPECT_EQ(ControlShadow & (kClk | kData), kData);  // the PC holds DATA between bytes
  // Releasing CLK comes before interrupts go off, the rest of the byte after.
  EXPECT_TRUE(pc.control[mark].interrupts);
  for (size_t i = mark + 1; i < pc.control.size(); ++i) EXPECT_FALSE(pc.control[i].interrupts);

  mark = pc.control.size();
  EXPECT_EQ(receiveByte(), 0x3C);
  EXPECT_EQ(EoiFlag, 1);
  EXPECT_EQ(ControlShadow, kReset);  // all lines released
  // The EOI acknowledge: DATA pulled by the PC for SpeedIndex x 10 iterations.
  const Writes& w = pc.control;
  size_t pulse = mark + 2;
  ASSERT_GT(w.size(), pulse + 1);
  EXPECT_EQ(w[pulse - 1].value & kData, 0);
  EXPECT_EQ(w[pulse].value & kData, kData);
  EXPECT_EQ(w[pulse + 1].value & kData, 0);
  EXPECT_EQ(w[pulse + 1].spins - w[pulse].spins, SpeedIndex * 10);
  EXPECT_TRUE(pc.control.back().interrupts);  // the release comes after interrupts are back on

  // A new transmission starts with EoiFlag clear.
  busUntalk();
  talk({0x11, 0x22});
  EXPECT_EQ(receiveByte(), 0x11);
  EXPECT_EQ(EoiFlag, 0);
  EXPECT_EQ(pc.output, "");
  EXPECT_EQ(ErrorFlag, 0);
  EXPECT_TRUE(pc.faults.empty());
}

// A PC held up for a while in the middle of a byte (an interrupt, a preempted thread) never
// takes a wrong byte for a good one: whichever read it is held up after, the byte arrives right
// or ends as a framing error.
TEST_F(ReceiveByte, AHeldUpPcGetsTheByteRightOrAFramingError) {
  int wrong = 0, framing = 0, right = 0;
  for (uint64_t stallAt = 1; stallAt <= 400; stallAt += 3) {
    SCOPED_TRACE(stallAt);
    drive = FakeDrive();
    pc.drive = &drive;
    initBus();
    ErrorFlag = 0;
    pc.output.clear();
    talk({0x5A, 0x00});
    const auto plain = pc.onIn;
    const uint64_t start = pc.controlReads;
    pc.onIn = [&, plain](uint16_t port, uint64_t at) {
      uint8_t v = plain(port, at);
      if (port == LptControlPort && pc.controlReads == start + stallAt) pc.now += 100000;
      return v;
    };
    const int value = receiveByte();
    pc.onIn = plain;
    if (pc.output.find("RD02") != std::string::npos) {
      ++framing;
    } else if (value == 0x5A) {
      ++right;
    } else {
      ++wrong;
      ADD_FAILURE() << "took " << value << " for 0x5A, reports: " << pc.output;
    }
    busUntalk();
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(framing, 0) << "some stalls fall inside a bit; right " << right;
  EXPECT_GT(right, 0) << "some stalls fall where the talker waits";
}

TEST_F(ReceiveByte, TalkerWithNothingToSendGivesReadTimeout) {
  talk({});
  EXPECT_EQ(receiveByte(), -1);
  EXPECT_EQ(pc.output, errorLine("RD01 - Read timeout."));
  EXPECT_EQ(EoiFlag, 1);
  EXPECT_EQ(ErrorFlag, 1);
  EXPECT_EQ(ControlShadow & (kClk | kData), 0);
  EXPECT_TRUE(pc.interrupts);
}

TEST_F(ReceiveByte, TalkerStoppingMidByteSpendsTheSharedBudgetOnce) {
  drive.stallByte = 0;
  drive.stallBit = 4;
  talk({0x05, 0x00});
  uint64_t readsBefore = pc.controlReads;
  // Bits 0-3 arrive; the rest are sampled at once with DATA released.
  EXPECT_EQ(receiveByte(), 0xF5);
  EXPECT_EQ(pc.output, errorLine("RD02 - Framing error."));
  EXPECT_EQ(ErrorFlag, 1);
  EXPECT_EQ(ControlShadow & kData, kData);
  // One budget of SpeedIndex x 200 repeats (two reads each) for the whole byte, not one per bit.
  EXPECT_LT(pc.controlReads - readsBefore, uint64_t{2} * SpeedIndex * 200 * 3 / 2);
  EXPECT_TRUE(pc.interrupts);
}

TEST_F(ReceiveByte, TalkerThatNeverGetsReadyEndsWithRD03AsATimeout) {
  drive.talkerReady = false;
  talk({0x41});
  int disables = pc.disables;
  uint64_t start = pc.now;
  EXPECT_EQ(receiveByte(), -1);
  EXPECT_EQ(pc.output, errorLine("RD03 - Talker not ready."));
  EXPECT_EQ(EoiFlag, 1);
  EXPECT_EQ(ErrorFlag, 1);
  EXPECT_GE(secondsSince(start), 3.0);  // longer than a sector read with retries
  EXPECT_EQ(pc.disables, disables);     // the wait runs with interrupts on
  EXPECT_EQ(ControlShadow & (kClk | kData), 0);
  EXPECT_TRUE(pc.faults.empty());
  // The caller carries on: the untalk still reaches the drive.
  drive.received.clear();
  busUntalk();
  EXPECT_EQ(describe(drive.received), "[5F]");
}

TEST_F(ReceiveByte, ErrorFlagStaysSetThroughLaterGoodBytes) {
  talk({});
  EXPECT_EQ(receiveByte(), -1);
  busUntalk();
  openChannel(8, 15, "I");
  talk({0x30, 0x30});
  EXPECT_EQ(receiveByte(), 0x30);
  EXPECT_EQ(receiveByte(), 0x30);
  busUntalk();
  EXPECT_EQ(pc.output, errorLine("RD01 - Read timeout."));  // no further reports
  EXPECT_EQ(ErrorFlag, 1);
}

}  // namespace
