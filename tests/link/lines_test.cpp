// Port lines, stable reads, the timing base, the bus start-up and the connector probe.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "bus_device.h"
#include "link/link.h"

namespace {

TEST_F(BusTest, EachDriverChangesOnlyItsBitWithItsPolarityAndAlwaysWrites) {
  struct Case {
    const char* line;
    void (*set)(bool);
    uint8_t bit;
    bool oneWhenReleased;
  };
  const Case cases[] = {
      {"ATN", setAtn, kAtn, false},
      {"CLK", setClk, kClk, false},
      {"DATA", setData, kData, false},
      {"RESET", setReset, kReset, true},
  };
  for (const Case& c : cases) {
    for (uint8_t start : {uint8_t{0x00}, uint8_t{0x0F}}) {
      for (bool isReleased : {released, pulled}) {
        SCOPED_TRACE(testing::Message()
                     << c.line << " from " << int{start} << (isReleased ? " released" : " pulled"));
        ControlShadow = start;
        pc.control.clear();
        c.set(isReleased);
        bool one = isReleased == c.oneWhenReleased;
        uint8_t expected = one ? start | c.bit : start & ~c.bit;
        EXPECT_EQ(ControlShadow, expected);
        ASSERT_EQ(pc.control.size(), 1u);  // written also when the bit does not change
        EXPECT_EQ(pc.control[0].value, expected);
      }
    }
  }
}

// A control port that answers from a list of values, then keeps the last one.
struct ScriptedPort {
  std::deque<uint8_t> values;
  int reads = 0;
  uint8_t next() {
    ++reads;
    uint8_t v = values.front();
    if (values.size() > 1) values.pop_front();
    return v;
  }
};

TEST(StableRead, ReadsAgainUntilTwoReadsAgreeInEveryBit) {
  struct Case {
    std::vector<uint8_t> reads;
    bool (*read)();
    bool (*last)();
    bool released;
    int portReads;
  };
  const Case cases[] = {
      {{0x00, 0x00}, dataReleased, lastDataReleased, true, 2},
      {{0x08, 0x08}, dataReleased, lastDataReleased, false, 2},
      // A change in another bit also makes the pair disagree.
      {{0x00, 0x20, 0x08, 0x08}, dataReleased, lastDataReleased, false, 4},
      {{0xE0, 0xE2, 0xE2, 0xE0, 0xE2, 0xE2}, clkReleased, lastClkReleased, false, 6},
      {{0xEA, 0xEA}, clkReleased, lastClkReleased, false, 2},
      {{0xE8, 0xE8}, clkReleased, lastClkReleased, true, 2},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    setLptPort(0x378);
    ScriptedPort port;
    port.values.assign(c.reads.begin(), c.reads.end());
    fake.onIn = [&](uint16_t p, uint64_t) -> uint8_t { return p == 0x37A ? port.next() : 0xFF; };
    EXPECT_EQ(c.read(), c.released);
    EXPECT_EQ(c.last(), c.released);
    EXPECT_EQ(port.reads, c.portReads);
  }
}

// DATA that reads differently on every second read never gives two reads that agree: after
// SpeedIndex + 1 pairs the read gives up with a report, and takes the lines as the PC itself
// pulls them. A pair that agrees at the last try is still a read. The report is made with
// interrupts enabled, and the caller gets its own state back.
TEST(StableRead, LinesThatNeverSettleEndTheReadWithAReport) {
  struct Case {
    const char* what;
    int agreeingPair;   // the pair (from 0) whose two reads agree, or -1 for none
    uint8_t shadow;     // what the PC pulls
    bool interruptsOn;  // at the call
    bool dataReleased;  // the result
    bool reported;
  };
  const uint32_t index = 50;
  const Case cases[] = {
      {"never settles, the PC pulls nothing", -1, 0x04, true, true, true},
      {"never settles, the PC pulls DATA", -1, 0x0C, true, false, true},
      {"never settles, with interrupts off", -1, 0x04, false, true, true},
      {"settles at the last try", static_cast<int>(index), 0x04, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    setLptPort(0x378);
    SpeedIndex = index;
    ControlShadow = c.shadow;
    ErrorFlag = 0;
    int reads = 0;
    fake.onIn = [&](uint16_t p, uint64_t) -> uint8_t {
      if (p != 0x37A) return 0xFF;
      const int pair = reads / 2;
      const bool second = reads++ % 2 == 1;
      return second && pair != c.agreeingPair ? 0x00 : 0x08;  // DATA pulled, then released
    };
    fake.interrupts = c.interruptsOn;
    EXPECT_EQ(dataReleased(), c.dataReleased);
    EXPECT_EQ(fake.interrupts, c.interruptsOn);
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
    const bool reported = fake.output == "Error: LN01 - Bus lines unsteady.\n";
    EXPECT_EQ(reported, c.reported) << fake.output;
    EXPECT_EQ(ErrorFlag, c.reported ? 1 : 0);
    EXPECT_EQ(reads, 2 * (c.reported ? static_cast<int>(index) + 1 : c.agreeingPair + 1));
  }
  SpeedIndex = 50;
  ControlShadow = 0;
  ErrorFlag = 0;
}

TEST_F(BusTest, ReleaseAllReleasesAtnThenWaitsTenUnitsThenClkAndDataLeavingReset) {
  SpeedIndex = 7000;                    // the wait of 70000 iterations does not fit in 16 bits
  ControlShadow = kAtn | kClk | kData;  // RESET pulled too
  releaseAll();
  ASSERT_EQ(pc.control.size(), 3u);
  EXPECT_EQ(pc.control[0].value, kClk | kData);
  EXPECT_EQ(pc.control[1].value, kData);
  EXPECT_EQ(pc.control[2].value, 0x00);
  EXPECT_EQ(pc.control[1].spins - pc.control[0].spins, 70000u);
}

TEST_F(BusTest, InitBusPulsesResetForAtLeast100msAndEmptiesTheHoldBack) {
  busListen(8, 2);
  queueByte('A');  // held back, not yet sent
  EoiFlag = 1;
  ControlShadow = 0x0B;
  pc.control.clear();
  drive.received.clear();

  initBus();

  std::vector<uint8_t> values;
  for (const auto& w : pc.control) values.push_back(w.value);
  EXPECT_EQ(values, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x04}));
  EXPECT_EQ(ControlShadow, 0x04);
  EXPECT_EQ(pc.lastWritten[0x37A], 0x04);
  // RESET goes low with the very first write and stays low until the last.
  EXPECT_GE(pc.control[4].atNs - pc.control[0].atNs, 100000000u);
  EXPECT_GE(pc.now - pc.control[4].atNs, 10000000u);
  EXPECT_EQ(EoiFlag, 0);

  busUnlisten();
  EXPECT_EQ(describe(drive.received), "[3F]");  // the held byte is gone
}

// A DOS clock that stands at `first` for a while, then at the next second for `passes`
// calibration passes, then moves on.
class ScriptedClock : public FakePlatform {
 public:
  ScriptedClock(int first, uint32_t passes) : first_(first), passes_(passes) {}
  int dosSeconds() override {
    ++reads_;
    if (reads_ > 50000000) {  // a wait for a second that never comes: end it and fail
      if (reads_ == 50000001) ADD_FAILURE() << "the calibration waits for a wrong second";
      return static_cast<int>(reads_ % 128);
    }
    uint64_t done = spins / 12000;
    if (done == 0) return reads_ <= 2 ? first_ : (first_ + 1) % 60;
    return done < passes_ ? (first_ + 1) % 60 : (first_ + 2) % 60;
  }
  void spin(uint32_t iterations) override {
    if (iterations != 12000) otherSpins = true;
    FakePlatform::spin(iterations);
  }
  void disableInterrupts() override {
    disabled = true;
    FakePlatform::disableInterrupts();
  }
  bool otherSpins = false;
  bool disabled = false;

 private:
  int first_;
  uint32_t passes_;
  uint64_t reads_ = 0;
};

TEST(Calibration, CountsPassesOfTheNextWholeSecond) {
  struct Case {
    int first;
    uint32_t passes;
    uint16_t tuneStep;
  };
  const Case cases[] = {
      {10, 511, 1},     {10, 512, 2}, {10, 1000, 3}, {59, 300, 1},  // the target second wraps to 0
      {20, 1, 1},        // the pass during which the second changes counts
      {30, 70000, 273},  // more passes than a 16-bit count holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.passes << " passes from second " << c.first);
    ScriptedClock clock(c.first, c.passes);
    calibrateSpeed();
    EXPECT_EQ(SpeedIndex, c.passes);
    EXPECT_EQ(TuneStep, c.tuneStep);
    EXPECT_FALSE(clock.otherSpins);
    EXPECT_FALSE(clock.disabled);  // the DOS clock only runs with interrupts on
  }
}

TEST(Probe, FollowsTheLoopBackThroughThreeSteps) {
  enum Wiring { LoopBack, Floating, StuckLow };
  struct Case {
    const char* name;
    Wiring wiring;
    int result;
    std::vector<uint8_t> dataWrites;
  };
  const Case cases[] = {
      {"loop-back", LoopBack, 0, {0x00, 0x01, 0x00}},
      {"nothing attached, input floating high", Floating, -1, {0x00}},
      {"input stuck low", StuckLow, -1, {0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    std::vector<uint8_t> dataWrites;
    std::vector<uint64_t> writeTimes, readTimes;
    bool controlTouched = false;
    uint8_t data = 0;
    fake.onOut = [&](uint16_t port, uint8_t value, uint64_t now) {
      if (port == 0x278) {
        data = value;
        dataWrites.push_back(value);
        writeTimes.push_back(now);
      } else {
        controlTouched = true;
      }
    };
    fake.onIn = [&](uint16_t port, uint64_t now) -> uint8_t {
      if (port != 0x279) {
        controlTouched = true;
        return 0xFF;
      }
      readTimes.push_back(now);
      switch (c.wiring) {
        case LoopBack:
          return (data & 1) ? 0x7F : 0x77;
        case Floating:
          return 0xFF;
        case StuckLow:
          return 0x77;
      }
      return 0;
    };
    EXPECT_EQ(probeConnector(0x278), c.result);
    EXPECT_EQ(dataWrites, c.dataWrites);
    EXPECT_FALSE(controlTouched);
    ASSERT_EQ(readTimes.size(), writeTimes.size());
    for (size_t i = 0; i < readTimes.size(); ++i) {
      EXPECT_GE(readTimes[i] - writeTimes[i], 1000000u) << "step " << i + 1;
    }
  }
}

}  // namespace
