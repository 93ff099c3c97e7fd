// The simulated PC's noise: stalls by an interrupt or by system management mode, the port's
// speed, and flipped samples, as the program's busy loops and port reads meet them; and the
// rivlane-sim options that ask for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "link/link.h"
#include "shell/platform.h"
#include "sim_fixture.h"
#include "sim_run.h"

namespace {

constexpr double kMs = 1e6;

simhost::SimConfig quietPc() {
  simhost::SimConfig c = defaultSimConfig();
  c.drive = false;
  return c;
}

// Virtual nanoseconds that `work` takes on a PC with these stalls.
double timed(const simhost::Stalls& stalls, bool interruptsOn) {
  simhost::SimConfig c = quietPc();
  c.stalls = stalls;
  SimFixture f(std::move(c));
  Platform& pc = platform();
  const sim::Nanos start = f.pc().now();
  if (!interruptsOn) pc.disableInterrupts();
  // 20 ms of countdown, in pieces as the fast receive's delays come.
  const int pieces = 2000;
  for (int i = 0; i < pieces; ++i) pc.countdown(static_cast<uint16_t>(10000 / 6));
  if (!interruptsOn) pc.enableInterrupts();
  return static_cast<double>(f.pc().now() - start);
}

// 100 us stalls about every millisecond: some twenty in 20 ms of work and the stalls. An
// interrupt's stall waits while interrupts are disabled, and all that fell meanwhile come as one
// when they are enabled again; system management mode stalls the PC whatever the program does.
TEST(PcNoise, StallsHitWhereTheirKindCan) {
  const double work = timed({}, true);
  EXPECT_NEAR(work, 20 * kMs, 0.1 * kMs);
  const simhost::Stalls interrupt{100e3, 1 * kMs, false};
  const simhost::Stalls smi{100e3, 1 * kMs, true};
  const double open = timed(interrupt, true) - work;
  EXPECT_GT(open, 10 * 100e3);
  EXPECT_LT(open, 40 * 100e3);
  const double disabled = timed(interrupt, false) - work;
  EXPECT_GE(disabled, 100e3) << "held, then one";
  EXPECT_LT(disabled, 3 * 100e3) << "held, then one";
  const double held = timed(smi, false) - work;
  EXPECT_GT(held, 10 * 100e3);
  EXPECT_LT(held, 40 * 100e3);
}

// The kernel's real-time throttling: 50 ms once a second on the beat, whatever the program has
// disabled. 2.5 s of work meet exactly two stops.
TEST(PcNoise, PeriodicStallsKeepTheirBeat) {
  auto elapsed = [](const simhost::Stalls& stalls) {
    simhost::SimConfig c = quietPc();
    c.stalls = stalls;
    SimFixture f(std::move(c));
    Platform& pc = platform();
    const sim::Nanos start = f.pc().now();
    pc.disableInterrupts();
    for (int i = 0; i < 25000; ++i) pc.countdown(static_cast<uint16_t>(100000 / 6));
    pc.enableInterrupts();
    return static_cast<double>(f.pc().now() - start);
  };
  const double work = elapsed({});
  EXPECT_NEAR(work, 2500 * kMs, 1 * kMs);
  EXPECT_NEAR(elapsed({50 * kMs, 1000 * kMs, true, true}) - work, 2 * 50 * kMs, 0.1 * kMs);
}

// The share of single reads of the control port that come with DATA flipped: every N-th, or each
// with the chance given. Stable reads (two that agree) are not flipped.
TEST(PcNoise, FlippedReadsComeAtTheirRate) {
  struct Case {
    uint64_t every;
    double chance;
    int minimum, maximum;  // flipped reads of 100,000
  } cases[] = {{1000, 0, 100, 100}, {0, 1e-3, 70, 130}, {0, 1e-2, 900, 1100}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.every ? "every " + std::to_string(c.every) : std::to_string(c.chance));
    simhost::SimConfig config = defaultSimConfig();
    config.flipEvery = c.every;
    config.flipChance = c.chance;
    SimFixture f(std::move(config));
    f.startLink();  // then the drive waits, and nothing but a flip changes the lines
    Platform& pc = platform();
    const uint8_t idle = pc.inPort(LptControlPort) & 0x08;
    int flipped = 0;
    for (int i = 0; i < 100000; ++i) flipped += (pc.inPort(LptControlPort) & 0x08) != idle;
    EXPECT_GE(flipped, c.minimum);
    EXPECT_LE(flipped, c.maximum);
    // A poll of single reads sees a flip as the real loop would, also where it skips ahead.
    PollResult r = pc.poll(LptControlPort, 0x08, idle ^ 0x08, 200000, false);
    EXPECT_EQ(r.reached, c.every || c.chance > 0);
    PollResult stable = pc.poll(LptControlPort, 0x08, idle ^ 0x08, 20000, true);
    EXPECT_FALSE(stable.reached);
  }
}

// A burst: the flips come only between its start and its end, at their rate there.
TEST(PcNoise, ABurstFlipsOnlyWithinItsSeconds) {
  simhost::SimConfig c = quietPc();
  c.flipEvery = 1000;
  c.flipFrom = 1 * sim::kSecond;
  c.flipUntil = 2 * sim::kSecond;
  SimFixture f(std::move(c));
  setLptPort(0x378);
  Platform& pc = platform();
  const uint8_t idle = pc.inPort(LptControlPort) & 0x08;
  int flipped[3] = {0, 0, 0};  // in the seconds before, within and after the burst
  while (f.pc().seconds() < 3) {
    const int second = static_cast<int>(f.pc().seconds());
    flipped[second] += (pc.inPort(LptControlPort) & 0x08) != idle;
  }
  EXPECT_EQ(flipped[0], 0);
  EXPECT_NEAR(flipped[1], 1000, 10) << "a read costs about 1 us";
  EXPECT_EQ(flipped[2], 0);
}

// DATA flipped in every second read: no two reads of the lines ever agree. Every mode meets it at
// its first bus access, reports it, gives up the bytes it cannot send and ends by itself, and the
// menu comes back.
TEST(PcNoise, LinesThatNeverSettleEndEveryModeWithAReport) {
  const struct {
    const char* keys;
    const char* end;  // what the mode ends with
  } modes[] = {
      {"D{CR}X", "Press a key..."},
      {"CI{CR}X", "Disk command: "},
      {"AUNSTEADY{CR}{CR}X", "Drive not answering ! The image file is incomplete:"},
      {"FUNSTEADY{CR}{CR}X", "Drive not answering ! The image file is incomplete:"},
      {"IUNSTEADY{CR}{CR}X", "Synchronization failed !"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.keys);
    TempDir dir;
    SimRun run = runSim({"--fault", "flip-samples=2", "--keys", m.keys}, 60);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Error: LN01 - Bus lines unsteady."), std::string::npos);
    const size_t end = run.out.find(m.end);
    ASSERT_NE(end, std::string::npos) << run.out.substr(run.out.size() - 600);
    EXPECT_NE(run.out.find("Select function: X", end), std::string::npos);
  }
}

TEST(PcNoise, APortAccessCostsThePortsTime) {
  for (double ns : {500.0, 3000.0}) {
    simhost::SimConfig c = quietPc();
    c.portNs = ns;
    SimFixture f(std::move(c));
    setLptPort(0x378);
    const sim::Nanos start = f.pc().now();
    for (int i = 0; i < 1000; ++i) platform().inPort(LptControlPort);
    EXPECT_NEAR(static_cast<double>(f.pc().now() - start), 1000 * ns, 1) << ns;
  }
}

TEST(PcNoise, TheOptionsAreTakenAndBadOnesRefused) {
  TempDir dir;
  const std::vector<std::vector<std::string>> good = {
      {"--stall", "200/5"},
      {"--smi", "50/20"},
      {"--smi", "50000/1000/periodic"},
      {"--port-ns", "2500"},
      {"--jitter", "1500"},
      {"--fault", "flip-chance=0.0001"},
      {"--fault", "flip-samples=1000"},
      {"--fault", "flip-from=2"},
      {"--fault", "flip-until=3"},
  };
  for (const auto& options : good) {
    std::vector<std::string> args = {"--keys", "X"};
    args.insert(args.end(), options.begin(), options.end());
    SimRun run = runSim(args);
    EXPECT_EQ(run.exitCode, 0) << options[0] << " " << options[1] << ": " << run.err;
  }
  const std::vector<std::vector<std::string>> bad = {
      {"--stall", "200"},           {"--stall", "0/5"},           {"--smi", "50/x"},
      {"--port-ns", "0"},           {"--fault", "flip-chance=0"}, {"--fault", "flip-chance=2"},
      {"--smi", "50/20/sometimes"}, {"--smi", "50/20x"},          {"--fault", "flip-until=0"},
  };
  for (const auto& options : bad) {
    std::vector<std::string> args = {"--keys", "X"};
    args.insert(args.end(), options.begin(), options.end());
    SimRun run = runSim(args);
    EXPECT_EQ(run.exitCode, 64) << options[0] << " " << options[1];
  }
}

}  // namespace
