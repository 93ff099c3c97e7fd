// `rivlane --line-test`: against a fake bus (an open-collector port, a push-pull one, one that
// reads nothing back, a drive or none, the cable or none), and end to end with the built rivlane
// against the simulated drive.
#include "linux/line_test.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "sim_run.h"

namespace {

using linuxhost::LineTestClock;
using linuxhost::LineTestResult;
using linuxhost::PortAccess;
using linuxhost::runLineTest;

// The cable and a 1541 in a few lines, on a fake clock that each port access moves on by 1 us:
// the drive pulls CLK and DATA for a second after RESET, and pulls DATA while ATN is pulled.
class FakeBus : public PortAccess {
 public:
  // openCollector lets the drive's pulls show when the control port is read, pushPull reads back
  // only what the PC wrote, and readsNothing gives a constant 0, which looks like every line being
  // high.
  enum class Port { openCollector, pushPull, readsNothing };
  Port port = Port::openCollector;
  bool cable = true, drive = true, stuckData = false;
  // Times are in seconds. Starting resetAt at -10 puts the last reset well over a second in the
  // past, so the drive is idle until the test pulses RESET itself.
  double now = 0, resetAt = -10;
  // Bit 2 of the control port is one when RESET is released, while the other line bits are one
  // when pulled, so 0x04 means that all lines are released.
  uint8_t data = 0, control = 0x04;
  std::vector<uint16_t> touched;

  // Both functions capture this bus, so it must outlive the clock. Waiting only moves the fake
  // time on, and the one-second start-up costs no real time.
  LineTestClock clock() {
    return {[this] { return now; }, [this](unsigned ms) { now += ms / 1000.0; }};
  }
  uint8_t in(uint16_t p) override {
    touched.push_back(p);
    now += 1e-6;
    // Data bit 0 comes back as status bit 3. Without the cable the input stays high, so writing 0
    // 1 0 reads 1 1 1.
    if (p == 0x379) return cable ? static_cast<uint8_t>((data & 1) << 3) : 0x08;
    if (p != 0x37A) return data;
    if (port == Port::readsNothing) return 0;
    // The PC's own pulls and the drive's are ORed, as either side can hold a line low. With
    // control at 0x05 (ATN pulled) and the drive started up, DATA is added and the read gives
    // 0x0C; bit 0 itself reads 0.
    uint8_t pulled = control & 0x0B;
    if (port == Port::openCollector && cable && drive) pulled |= drivePulls();
    return static_cast<uint8_t>((control & 0xF4) | (pulled & 0x0A));
  }
  void out(uint16_t p, uint8_t value) override {
    touched.push_back(p);
    now += 1e-6;
    if (p == 0x378) data = value;
    if (p != 0x37A) return;
    // Only the change from pulled to released starts the drive's start-up time; writing 0x04 again
    // does not restart it.
    if ((control & 0x04) == 0 && (value & 0x04) != 0) resetAt = now;
    control = value;
  }
  void tick() override { now += 1e-6; }

 private:
  // The order matters: nothing is pulled while RESET is held, then CLK and DATA for one second,
  // and only after that does DATA follow ATN or stay stuck.
  uint8_t drivePulls() const {
    if ((control & 0x04) == 0) return 0;
    if (now - resetAt < 1.0) return 0x0A;
    return (control & 0x01) || stuckData ? 0x08 : 0;
  }
};

bool says(const LineTestResult& r, const std::string& text) {
  return r.report.find(text) != std::string::npos;
}

TEST(LineTest, AllLinesAnswerWithACableAndADrive) {
  FakeBus bus;
  LineTestResult r = runLineTest(bus, 0x378, bus.clock());
  EXPECT_EQ(r.exitCode(), 0) << r.report;
  EXPECT_EQ(r.checks, 6);
  EXPECT_TRUE(says(r, "wrote 0 1 0, read 0 1 0. O.K.")) << r.report;
  EXPECT_TRUE(says(r, "the drive held CLK and DATA for 1.00 s while it started up")) << r.report;
  EXPECT_TRUE(says(r, "the drive answered with DATA")) << r.report;
  EXPECT_TRUE(says(r, "All lines O.K.")) << r.report;
  EXPECT_EQ(bus.control, 0x04) << "all released at the end";
  // Status, data and control are the only ports the line test may touch.
  for (uint16_t p : bus.touched) EXPECT_TRUE(p >= 0x378 && p <= 0x37A) << p;
}

TEST(LineTest, EachFailureSaysWhatItMeans) {
  struct Case {
    const char* what;
    FakeBus::Port port;
    // The order of these fields must match the initializers below, where the three flags are bare
    // true and false values.
    bool cable, drive, stuckData;
    int failed;
    std::vector<std::string> says;
  } cases[] = {
      {"no cable",
       FakeBus::Port::openCollector,
       false,
       true,
       false,
       2,
       {"read 1 1 1. FAILED", "not a Kibra cable", "the cable is not plugged in (the loop-back"}},
      {"drive off",
       FakeBus::Port::openCollector,
       true,
       false,
       false,
       1,
       {"no line moved", "no answer on DATA within 10 ms. FAILED", "switched off, or not connected",
        "push-pull"}},
      {"push-pull port",
       FakeBus::Port::pushPull,
       true,
       true,
       false,
       1,
       {"no answer on DATA", "push-pull", "open-collector drivers"}},
      {"a port that reads nothing back",
       FakeBus::Port::readsNothing,
       true,
       true,
       false,
       3,
       {"CLK pulled by the PC: reads high", "does not read its control pins back", "SPP or PS/2"}},
      {"a drive that holds DATA",
       FakeBus::Port::openCollector,
       true,
       true,
       true,
       3,
       {"DATA released by the PC: reads low. FAILED", "switch it off and on"}},
  };
  for (const Case& c : cases) {
    // A new bus for each case keeps the clock, the reset time and the control value of one case
    // out of the next.
    FakeBus bus;
    bus.port = c.port;
    bus.cable = c.cable;
    bus.drive = c.drive;
    bus.stuckData = c.stuckData;
    LineTestResult r = runLineTest(bus, 0x378, bus.clock());
    EXPECT_EQ(r.exitCode(), 1) << c.what;
    EXPECT_EQ(r.failed, c.failed) << c.what << "\n" << r.report;
    for (const std::string& s : c.says)
      EXPECT_TRUE(says(r, s)) << c.what << ": " << s << "\n" << r.report;
    // The total stays at 6 whatever fails, so a failed check does not cut the later ones short.
    EXPECT_TRUE(says(r, std::to_string(c.failed) + " of 6 checks failed.")) << r.report;
  }
}

TEST(LineTest, RivlaneRunsItAgainstTheSimulatedDrive) {
  TempDir dir;
  SimRun good = runProgram("rivlane", {"--simulated-drive", "--line-test"});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("Line test of LPT1 at 378"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("All lines O.K."), std::string::npos) << good.out;
  EXPECT_EQ(good.out.find("Rivlane 2.2"), std::string::npos) << "the program does not run";

  SimRun noCable = runProgram("rivlane", {"--simulated-drive", "--no-cable", "--line-test"});
  EXPECT_EQ(noCable.exitCode, 1) << noCable.out;
  EXPECT_NE(noCable.out.find("Loop-back (data bit 0, pin 2, to status bit 3, pin 15): wrote 0 1 0, "
                             "read 1 1 1. FAILED"),
            std::string::npos)
      << noCable.out;

  // Exit code 1 also stands for failed lines, so the message has to tell a bad parameter apart; a
  // missing LPT port has its own code, 2.
  SimRun bad = runProgram("rivlane", {"--simulated-drive", "--line-test", "9"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("Bad parameter #1: 9"), std::string::npos) << bad.out;
  SimRun absent = runProgram("rivlane", {"--simulated-drive", "--line-test", "2"});
  EXPECT_EQ(absent.exitCode, 2);
  EXPECT_NE(absent.out.find("LPT2 not available!"), std::string::npos) << absent.out;
}

}  // namespace
