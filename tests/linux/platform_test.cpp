// The real-PC platform over a fake port: the bounded polls and busy loops as their contract
// states them, "interrupts" as one timed section per disabled stretch, and the console and
// keyboard through a front end.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "linux/linux_platform.h"

namespace {

using linuxhost::InputEnded;
using linuxhost::LinuxPlatform;
using linuxhost::PortAccess;
using linuxhost::PortLoops;

// Reads give the scripted values in turn, then the last one for ever.
class FakePort : public PortAccess {
 public:
  explicit FakePort(std::vector<uint8_t> values = {0xFF}) : values_(std::move(values)) {}
  uint8_t in(uint16_t port) override {
    ports.push_back(port);
    uint8_t v = values_[std::min(reads, values_.size() - 1)];
    ++reads;
    return v;
  }
  void out(uint16_t port, uint8_t value) override { writes.push_back({port, value}); }
  void tick() override { ++ticks; }

  size_t reads = 0;
  uint64_t ticks = 0;
  std::vector<uint16_t> ports;
  std::vector<std::pair<uint16_t, uint8_t>> writes;

 private:
  std::vector<uint8_t> values_;
};

struct PollCase {
  const char* what;
  bool until;  // poll (until equal) or pollWhile
  std::vector<uint8_t> values;
  uint8_t mask, value;
  uint32_t limit;
  bool stable;
  PollResult expected;
  size_t reads;
};

const PollCase kPollCases[] = {
    {"raw, there at once", true, {0x08}, 0x08, 0x08, 10, false, {0x08, 0, true}, 1},
    {"raw, after three repeats", true, {0, 0, 0, 0x0A}, 0x08, 0x08, 10, false, {0x0A, 3, true}, 4},
    {"raw, limit 0 reads once", true, {0}, 0x08, 0x08, 0, false, {0, 0, false}, 1},
    {"raw, limit L reads L + 1 times", true, {0x02}, 0x08, 0x08, 5, false, {0x02, 5, false}, 6},
    {"raw, reached on the last allowed read",
     true,
     {0, 0, 0x08},
     0x08,
     0x08,
     2,
     false,
     {0x08, 2, true},
     3},
    {"stable, a pair that disagrees is a repeat, and a new pair follows",
     true,
     {0x00, 0x08, 0x08, 0x08},
     0x08,
     0x08,
     10,
     true,
     {0x08, 1, true},
     4},
    {"stable, disagreement outside the mask counts too",
     true,
     {0x10, 0x00, 0x00, 0x00},
     0x08,
     0x00,
     10,
     true,
     {0x00, 1, true},
     4},
    {"stable, pairs that never agree end at the limit",
     true,
     {0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x08},
     0x08,
     0x08,
     3,
     true,
     {0x08, 3, false},
     8},
    {"stable, limit 2 not reached", true, {0x02}, 0x02, 0x00, 2, true, {0x02, 2, false}, 6},
    {"stable, the agreed value is what is tested",
     true,
     {0x02, 0x02, 0x00, 0x00},
     0x02,
     0x00,
     5,
     true,
     {0x00, 1, true},
     4},
    {"while held, until it differs",
     false,
     {0x08, 0x08, 0x00},
     0x08,
     0x08,
     10,
     false,
     {0x00, 2, true},
     3},
    {"while held, limit reached", false, {0x0A}, 0x08, 0x08, 3, false, {0x0A, 3, false}, 4},
    {"while held, stable: the pair across the change is a repeat",
     false,
     {0x08, 0x08, 0x08, 0x00, 0x00, 0x00},
     0x08,
     0x08,
     10,
     true,
     {0x00, 2, true},
     6},
};

TEST(PortLoops, BoundedPolls) {
  for (const PollCase& c : kPollCases) {
    FakePort port(c.values);
    PortLoops loops(port);
    PollResult r = c.until ? loops.poll(0x37A, c.mask, c.value, c.limit, c.stable)
                           : loops.pollWhile(0x37A, c.mask, c.value, c.limit, c.stable);
    EXPECT_EQ(r.last, c.expected.last) << c.what;
    EXPECT_EQ(r.repeats, c.expected.repeats) << c.what;
    EXPECT_EQ(r.reached, c.expected.reached) << c.what;
    EXPECT_EQ(port.reads, c.reads) << c.what;
    EXPECT_EQ(port.ports, std::vector<uint16_t>(port.reads, 0x37A)) << c.what;
    EXPECT_EQ(port.ticks, 0u) << c.what;
  }
}

// DATA that reads differently on every second read: a stable read alone gives up after its
// tries with the last read, and never waits for good.
TEST(PortLoops, AStableReadOfLinesThatNeverSettleEnds) {
  class Flickering : public PortAccess {
   public:
    uint8_t in(uint16_t) override { return ++reads % 2 == 0 ? 0x08 : 0x00; }
    void out(uint16_t, uint8_t) override {}
    void tick() override {}
    size_t reads = 0;
  } port;
  PortLoops loops(port);
  EXPECT_EQ(loops.read(0x37A, true), 0x08);
  EXPECT_EQ(port.reads, 2 * (PortLoops::kStablePairs + 1));
}

TEST(PortLoops, BusyLoopsAreTicksOfThePort) {
  struct Case {
    bool spin;
    uint32_t iterations;
  } cases[] = {{true, 0}, {true, 1}, {true, 70000}, {false, 0}, {false, 7}, {false, 65535}};
  for (const Case& c : cases) {
    FakePort port;
    PortLoops loops(port);
    if (c.spin) {
      loops.spin(c.iterations);
    } else {
      loops.countdown(static_cast<uint16_t>(c.iterations));
    }
    EXPECT_EQ(port.ticks, c.iterations) << (c.spin ? "spin " : "countdown ") << c.iterations;
    EXPECT_EQ(port.reads, 0u);
  }
}

// A clock that the port's accesses and the sleeps move on: each access costs kAccessNs, so a
// scripted line changes at a known time.
class ClockedPort : public PortAccess, public linuxhost::Patience {
 public:
  static constexpr uint64_t kAccessNs = 1000;
  static constexpr uint64_t kLookNs = 10;  // a look at the clock
  // The line reads `before` until `changeAt` ns, then `after`.
  ClockedPort(uint8_t before, uint8_t after, uint64_t changeAt)
      : before_(before), after_(after), changeAt_(changeAt) {}
  uint8_t in(uint16_t) override {
    ++reads;
    uint8_t v = now >= changeAt_ ? after_ : before_;
    now += kAccessNs;
    return v;
  }
  void out(uint16_t, uint8_t) override { now += kAccessNs; }
  void tick() override { now += kAccessNs; }
  uint64_t nowNs() override { return now += kLookNs; }
  void sleepNs(uint64_t ns) override {
    slept += ns;
    now += ns;
  }
  void longWait(bool begins) override { (begins ? givenBack : takenAgain)++; }

  uint64_t now = 0, slept = 0;
  size_t reads = 0;
  int givenBack = 0, takenAgain = 0;

 private:
  uint8_t before_, after_;
  uint64_t changeAt_;
};

// A poll that goes on sleeps between its reads, gives back the timed section only for a long
// wait, and keeps the length of its bound in time; a short one is the plain loop.
TEST(PortLoops, APollThatGoesOnSleepsAndKeepsItsBoundInTime) {
  using linuxhost::PortLoops;
  struct Case {
    const char* what;
    uint64_t changeAt;  // ns; the line never changes when past the bound
    uint32_t limit;     // repeats of a raw read (1 us each while spinning)
    bool reached;
    uint64_t endsNear;  // ns
    bool slept;
    int givenBack;
  } cases[] = {
      {"short: spins", 500'000, 10'000'000, true, 500'000, false, 0},
      {"a sector's wait: sleeps, keeps the section", 100'000'000, 10'000'000, true, 100'000'000,
       true, 0},
      {"a format: gives the section back", 5'000'000'000, 100'000'000, true, 5'000'000'000, true,
       1},
      {"never: ends at the bound's time", ~0ull, 3'000'000, false, 3'000'000'000, true, 1},
      {"short bound: ends at its time", ~0ull, 50'000, false, 50'000'000, true, 0},
  };
  for (const Case& c : cases) {
    ClockedPort port(0x00, 0x08, c.changeAt);
    PortLoops loops(port, &port);
    PollResult r = loops.poll(0x37A, 0x08, 0x08, c.limit, false);
    EXPECT_EQ(r.reached, c.reached) << c.what;
    EXPECT_NEAR(static_cast<double>(port.now), static_cast<double>(c.endsNear),
                PortLoops::kLongSleepNs + 2 * ClockedPort::kAccessNs)
        << c.what;
    // The repeats are the time waited at the spinning rate: the bit budgets of the callers
    // count on them.
    const double repeats = std::min<double>(c.limit, c.endsNear / ClockedPort::kAccessNs);
    EXPECT_NEAR(r.repeats, repeats,
                std::max(repeats / 1000, PortLoops::kLongSleepNs / ClockedPort::kAccessNs + 2.0))
        << c.what;
    EXPECT_EQ(port.slept > 0, c.slept) << c.what;
    EXPECT_EQ(port.givenBack, c.givenBack) << c.what;
    EXPECT_EQ(port.takenAgain, c.givenBack) << c.what << ": taken again before the return";
    if (c.slept) {
      EXPECT_LT(port.reads, c.endsNear / PortLoops::kShortSleepNs + 3000) << c.what;
    }
  }
}

// A countdown ends the given ticks after the step before it, so a pause in one sample delay
// does not push back the later samples of the byte.
TEST(PortLoops, CountdownsFollowTheScheduleFromThePoll) {
  using linuxhost::PortLoops;
  ClockedPort port(0x08, 0x08, 0);
  PortLoops loops(port, &port);
  loops.spin(12000);                         // the calibration measures a tick: 1 us
  loops.poll(0x37A, 0x08, 0x08, 10, false);  // the start state: the schedule begins
  const double start = static_cast<double>(port.now);
  constexpr double kSlack = 100;  // the looks at the clock
  loops.countdown(10);
  EXPECT_NEAR(port.now, start + 10'000, kSlack);
  loops.in(0x37A);
  port.now += 17'000;  // the processor is held up for 17 us
  loops.countdown(10);
  EXPECT_NEAR(port.now, start + 28'000, kSlack) << "late: no delay at all";
  loops.in(0x37A);
  loops.countdown(5);
  EXPECT_NEAR(port.now, start + 29'000, kSlack) << "still late: taken at once";
  loops.in(0x37A);
  loops.countdown(5);
  EXPECT_NEAR(port.now, start + 33'000, kSlack) << "back on the schedule";
  port.now += 1'000'000;  // long after: a new schedule
  const double later = static_cast<double>(port.now);
  loops.countdown(3);
  EXPECT_NEAR(port.now, later + 3'000, kSlack);
}

// Records what the platform hands to the front end; keys from a queue, -1 when it is empty.
class RecordingFrontEnd : public host::FrontEnd {
 public:
  void written(const char* text, size_t length) override { output.append(text, length); }
  void screenChanged() override { ++changes; }
  bool keyWaiting(double) override { return !keys.empty(); }
  host::TypedKey readKey(double) override {
    if (keys.empty()) return {-1, 0};
    int k = keys.front();
    keys.pop_front();
    return {k, 0};
  }
  int readWord(char*, size_t, double, double*) override { return -1; }

  std::string output;
  int changes = 0;
  std::deque<int> keys;
};

// Scheduling calls that only count sections.
int gEntered = 0, gLeft = 0;
int countGetPolicy(int* policy, sched_param* param) {
  *policy = SCHED_OTHER;
  param->sched_priority = 0;
  return 0;
}
int countSetPolicy(int policy, const sched_param*) {
  (policy == SCHED_FIFO ? gEntered : gLeft)++;
  return 0;
}
int permitAffinity(cpu_set_t*) {
  return -1;
}
int permitSetAffinity(const cpu_set_t*) {
  return -1;
}
int cpuZero() {
  return 0;
}
int succeed() {
  return 0;
}
int limitOk(unsigned long, unsigned long) {
  return 0;
}

class LinuxPlatformTest : public ::testing::Test {
 protected:
  LinuxPlatformTest()
      : realtime({countGetPolicy, countSetPolicy, permitAffinity, permitSetAffinity, cpuZero,
                  succeed, succeed, limitOk, succeed}),
        platform(port, realtime, speaker, frontEnd, {0x378, 0x278, 0}) {
    gEntered = gLeft = 0;
  }
  class MuteSpeaker : public linuxhost::Speaker {
   public:
    void toneOn(unsigned) override {}
    void toneOff() override {}
  };
  FakePort port;
  linuxhost::Realtime realtime;
  MuteSpeaker speaker;
  RecordingFrontEnd frontEnd;
  LinuxPlatform platform;
};

TEST_F(LinuxPlatformTest, OneTimedSectionPerDisabledStretch) {
  EXPECT_TRUE(platform.interruptsEnabled());
  platform.disableInterrupts();
  platform.disableInterrupts();  // already disabled, as a saved-state pair does
  EXPECT_FALSE(platform.interruptsEnabled());
  EXPECT_EQ(gEntered, 1);
  EXPECT_TRUE(realtime.fifoHeld());
  platform.enableInterrupts();
  platform.enableInterrupts();
  EXPECT_TRUE(platform.interruptsEnabled());
  EXPECT_EQ(gLeft, 1);
  EXPECT_FALSE(realtime.fifoHeld());
}

TEST_F(LinuxPlatformTest, KeysAndTheEndOfInput) {
  frontEnd.keys = {'d', 0, 59};
  EXPECT_TRUE(platform.keyWaiting());
  EXPECT_EQ(platform.readKey(), 'd');
  EXPECT_EQ(platform.readKey(), 0);
  EXPECT_EQ(platform.readKey(), 59);
  EXPECT_FALSE(platform.keyWaiting());
  EXPECT_THROW(platform.readKey(), InputEnded);
}

TEST_F(LinuxPlatformTest, ConsoleGoesThroughTheModelToTheFrontEnd) {
  platform.clearScreen();
  platform.gotoXY(5, 3);
  platform.consoleWrite("AB", 2);
  platform.pokeScreen(0, 'Z');
  platform.pokeScreen(1, 0x1E);
  EXPECT_EQ(frontEnd.output, "AB");
  EXPECT_EQ(frontEnd.model().peek((2 * 80 + 4) * 2), 'A');
  EXPECT_EQ(frontEnd.model().cursorColumn(), 7);
  EXPECT_EQ(frontEnd.model().peek(0), 'Z');
  EXPECT_EQ(frontEnd.model().peek(1), 0x1E);
  EXPECT_EQ(frontEnd.changes, 4);  // clear, position and the two stores
}

TEST_F(LinuxPlatformTest, PortsAndBiosTable) {
  platform.outPort(0x37A, 0x04);
  EXPECT_EQ(port.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x37A, 0x04}}));
  EXPECT_EQ(platform.biosLptBase(0), 0x378);
  EXPECT_EQ(platform.biosLptBase(1), 0x278);
  EXPECT_EQ(platform.biosLptBase(2), 0);
  EXPECT_EQ(platform.biosLptBase(3), 0);
  EXPECT_EQ(platform.biosLptBase(-1), 0);
}

}  // namespace
