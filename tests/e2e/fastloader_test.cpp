// The fast loader: the program installs the drive program over the bus, tunes its sample delays
// and takes sectors two bits at a time, all against the simulated drive's 6502.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "image/image.h"
#include "link/link.h"
#include "sim_fixture.h"

namespace {

d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("FAST", "FL");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, seed);
  }
  return disk;
}

simhost::SimConfig configWith(const d64::Builder& disk,
                              const char* preset = simhost::kDefaultPreset) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  c.preset = *simhost::findPreset(preset);
  return c;
}

// Sector numbers in the drive's sending order: 0, then + step modulo the count.
std::vector<int> stepped(int count, int step) {
  std::vector<int> order;
  for (int s = 0, i = 0; i < count; ++i, s = (s + step) % count) order.push_back(s);
  return order;
}

uint8_t xorOf(const uint8_t* data, int n) {
  uint8_t x = 0;
  for (int i = 0; i < n; ++i) x ^= data[i];
  return x;
}

// Lets the drive finish its run: it goes on after the last byte has left it.
void settle() {
  platform().delayMs(5);
  platform().inPort(LptControlPort);
}

// What an import does before its first fast read: the DOS reads the BAM, so that it knows the
// disk's ID. A drive program's jobs on a disk the DOS has not met yet end with 29 (ID mismatch).
void meetTheDisk() {
  uint8_t bam[256];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, bam);
  closeChannel(8, 8);
}

bool ready(const std::string& transcript) {
  return transcript.find("Fast Loader Ready.\n") != std::string::npos &&
         transcript.find("Synchronization failed") == std::string::npos;
}

}  // namespace

TEST(FastLoader, InstallsSynchronisesAndSendsWholeTracksInStepOrderForEveryZone) {
  d64::Builder disk = randomDisk(21);
  SimFixture f(configWith(disk));
  f.startLink();
  meetTheDisk();
  // The program arrives in drive RAM byte for byte: installed for the paced transfer, nothing of
  // it has run yet.
  FastTransferChoice = TransferPaced;
  installFastLoader(8);
  FastTransferChoice = TransferTimed;
  ASSERT_TRUE(ready(f.console().transcript)) << f.console().transcript;
  for (int i = 0; i < kDriveProgramSize; ++i) {
    ASSERT_EQ(f.drive().ram()[kReadEntry + i], DriveProgram[i]) << std::hex << kReadEntry + i;
  }
  installFastLoader(8);
  FastTransferChoice = TransferAuto;
  ASSERT_EQ(FastTransfer, TransferTimed);
  const int tracks[] = {1, 17, 18, 24, 25, 30, 31, 35};
  for (int t : tracks) {
    const int n = d64::sectorsPerTrack(t);
    const int step = TrackInterleave[t - 1];
    fastStartTrack(8, t, 0, n, step);
    for (int s : stepped(n, step)) {
      uint8_t frame[kSectorFrameLength];
      ASSERT_EQ(fastReadSector(frame), 1) << t << "/" << s;
      EXPECT_EQ(frame[256], 0x01);
      EXPECT_EQ(xorOf(frame, 258), 0);
      ASSERT_EQ(memcmp(frame, disk.sector(t, s), 256), 0) << t << "/" << s;
    }
    // Each run gives the serial port back as the drive's own code had it, LED off.
    settle();
    EXPECT_EQ(f.drive().serialPort().ddrb(), 0x1A);
    EXPECT_EQ(f.drive().serialPort().orb() & 0x1A, 0x00);
    EXPECT_FALSE(f.drive().ledOn());
  }
  EXPECT_TRUE(f.pc().faults().empty());
}

TEST(FastLoader, SingleSectorRunsAndAReadErrorSentWithItsStatus) {
  d64::Builder disk = randomDisk(22);
  disk.setErrorCode(5, 7, 0x05);
  disk.setErrorCode(5, 8, 0x02);
  SimFixture f(configWith(disk));
  f.startLink();
  meetTheDisk();
  installFastLoader(8);
  ASSERT_TRUE(ready(f.console().transcript));
  fastStartTrack(8, 4, 0, 21, 10);
  uint8_t frame[kSectorFrameLength];
  for (int i = 0; i < 21; ++i) ASSERT_EQ(fastReadSector(frame), 1);
  fastStartSector(8, 5, 3);
  ASSERT_EQ(fastReadSector(frame), 1);
  EXPECT_EQ(memcmp(frame, disk.sector(5, 3), 256), 0);
  settle();
  // The next sector still advances in the command buffer, modulo the run's count of 1: 3 + 1 - 1.
  EXPECT_EQ(f.drive().ram()[kParamSector], 3);
  EXPECT_EQ(f.drive().ram()[kParamCount], 0);
  // A data checksum error: the bad data with status $05 and a check byte that fits.
  fastStartSector(8, 5, 7);
  ASSERT_EQ(fastReadSector(frame), 1);
  EXPECT_EQ(frame[256], 0x05);
  EXPECT_EQ(xorOf(frame, 258), 0);
  EXPECT_EQ(memcmp(frame, disk.sector(5, 7), 256), 0);
  // Header not found: the buffer keeps the last sector's bytes, the status says why. The last
  // four are the frame's tail that the drive program left there after that sector.
  fastStartSector(8, 5, 8);
  ASSERT_EQ(fastReadSector(frame), 1);
  EXPECT_EQ(frame[256], 0x02);
  EXPECT_EQ(memcmp(frame, disk.sector(5, 7), 252), 0);
  settle();
  EXPECT_FALSE(f.drive().ledOn());
}

// The six line states of a byte, as the drive's instruction timing spaces them: start, four
// pairs, stop. The pattern byte $66 changes the lines at every state.
TEST(FastLoader, EachByteIsSixLineStatesSpacedByTheDrivesCycles) {
  SimFixture f;
  f.startLink();
  meetTheDisk();
  installFastLoader(8);
  ASSERT_TRUE(ready(f.console().transcript));
  std::vector<std::pair<sim::Nanos, uint8_t>> changes;
  f.pc().bus().setObserver([&](sim::Nanos at, uint8_t, uint8_t drive) {
    changes.push_back({at, static_cast<uint8_t>(drive & (sim::kClk | sim::kData))});
  });
  // One more synchronisation pattern, watched on the lines.
  MemoryExecuteCommand[0] = 'M';
  MemoryExecuteCommand[1] = '-';
  MemoryExecuteCommand[2] = 'E';
  MemoryExecuteCommand[3] = 0x03;
  MemoryExecuteCommand[4] = 0x04;
  sendBuffer(8, 15, MemoryExecuteCommand, 5);
  changes.clear();
  ASSERT_EQ(fastHandshake(), 0);
  uint8_t bytes[3];
  EXPECT_EQ(fastReceive(bytes, 3), 0x66);
  platform().delayMs(30);
  // Find a start state (both lines pulled) and measure the five states after it.
  const uint8_t both = sim::kClk | sim::kData;
  size_t start = 0;
  while (start < changes.size() && changes[start].second != both) ++start;
  ASSERT_LT(start + 5, changes.size());
  const uint8_t expected[] = {sim::kData, sim::kClk, sim::kData, sim::kClk, 0};
  const int cycles[] = {8, 8, 16, 8, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(changes[start + 1 + i].second, expected[i]) << i;
    EXPECT_EQ(changes[start + 1 + i].first - changes[start + i].first, cycles[i] * sim::kMicro)
        << i;
  }
}

// The same in the Value Change Dump that --vcd writes: the drive's own pulls of CLK and DATA
// (signals k and t) during the synchronisation pattern.
TEST(FastLoader, TheVcdShowsTheSixStatesOfAByte) {
  TempDir dir;
  {
    simhost::SimConfig c = defaultSimConfig();
    c.vcdPath = "bus.vcd";
    SimFixture f(std::move(c));
    f.startLink();
    meetTheDisk();
    installFastLoader(8);
    ASSERT_TRUE(ready(f.console().transcript));
  }
  std::istringstream vcd(readWholeFile("bus.vcd"));
  std::string line;
  double now = 0;
  int clk = 0, data = 0;
  std::vector<std::pair<double, int>> states;  // (microseconds, CLK*2 + DATA) of the drive
  while (std::getline(vcd, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      now = std::stod(line.substr(1)) / 1000.0;
    } else if (line.size() == 2 && (line[1] == 'k' || line[1] == 't')) {
      (line[1] == 'k' ? clk : data) = line[0] - '0';
      if (!states.empty() && states.back().first == now) states.pop_back();
      states.push_back({now, clk * 2 + data});
    }
  }
  // The first start state (both pulled) that the four pairs of $66 and the stop follow; the
  // drive's reset and its bus protocol pull both lines at other times.
  const int pairs[] = {1, 2, 1, 2, 0};
  auto patternAt = [&](size_t at) {
    if (states[at].second != 3) return false;
    for (int i = 0; i < 5; ++i) {
      if (states[at + 1 + i].second != pairs[i]) return false;
    }
    return true;
  };
  size_t start = 0;
  while (start + 5 < states.size() && !patternAt(start)) ++start;
  ASSERT_LT(start + 5, states.size());
  const double spacing[] = {8, 8, 16, 8, 12};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(states[start + 1 + i].second, pairs[i]) << i;
    EXPECT_DOUBLE_EQ(states[start + 1 + i].first - states[start + i].first, spacing[i]) << i;
  }
}

TEST(FastLoader, SynchronisesAndDeliversByteExactOnEveryPcThatCanSample) {
  d64::Builder disk = randomDisk(23);
  for (const char* preset : {"286", "386", "486", "pentium", "modern"}) {
    for (double jitter : {0.0, 300.0}) {
      SCOPED_TRACE(std::string(preset) + " jitter " + std::to_string(jitter));
      simhost::SimConfig c = configWith(disk, preset);
      c.jitterNs = jitter;
      SimFixture f(std::move(c));
      f.startLink();
      meetTheDisk();
      installFastLoader(8);
      ASSERT_TRUE(ready(f.console().transcript)) << f.console().transcript;
      fastStartTrack(8, 20, 0, 19, 10);
      for (int s : stepped(19, 10)) {
        uint8_t frame[kSectorFrameLength];
        ASSERT_EQ(fastReadSector(frame), 1) << s;
        ASSERT_EQ(memcmp(frame, disk.sector(20, s), 256), 0) << s;
      }
    }
  }
}

// The fourth sample moved into the stop state reads bits 6 and 4 as 0 in every byte: many
// sectors keep an even number of changes in each bit, which the XOR alone takes for good. The
// frame's other two check bytes do not.
TEST(FastLoader, APairSampledLateIsNeverTakenForGood) {
  d64::Builder disk = randomDisk(25);
  SimFixture f(configWith(disk));
  f.startLink();
  meetTheDisk();
  installFastLoader(8);
  ASSERT_TRUE(ready(f.console().transcript));
  SampleDelays[3] = static_cast<int16_t>(2 * SampleDelays[3] + SampleDelays[2]);
  int passedTheXor = 0, good = 0;
  for (int t = 1; t <= 3; ++t) {
    const int n = d64::sectorsPerTrack(t);
    fastStartTrack(8, t, 0, n, TrackInterleave[t - 1]);
    for (int s : stepped(n, TrackInterleave[t - 1])) {
      uint8_t frame[kSectorFrameLength];
      const int outcome = fastReadSector(frame);
      const bool exact = memcmp(frame, disk.sector(t, s), 256) == 0;
      if (outcome == 1) {
        ++good;
        EXPECT_TRUE(exact) << t << "/" << s << " was taken for good";
      }
      passedTheXor += !exact && xorOf(frame, 258) == 0;
    }
  }
  EXPECT_EQ(good, 0);
  EXPECT_GT(passedTheXor, 0) << "the XOR alone would have let some through";
}

TEST(FastLoader, FlippedSamplesFailTheCheckAndASilentDriveGivesNoAnswer) {
  d64::Builder disk = randomDisk(24);
  {
    simhost::SimConfig c = configWith(disk);
    SimFixture f(std::move(c));
    f.startLink();
    meetTheDisk();
    installFastLoader(8);
    ASSERT_TRUE(ready(f.console().transcript));
  }
  {
    simhost::SimConfig c = configWith(disk);
    c.flipEvery = 997;  // a flipped sample now and then, after the delays are tuned (the
                        // period, prime, lands flips on samples whatever reads came before)
    SimFixture f(std::move(c));
    f.startLink();
    meetTheDisk();
    installFastLoader(8);
    fastStartTrack(8, 1, 0, 21, 10);
    int bad = 0;
    for (int i = 0; i < 21; ++i) {
      uint8_t frame[kSectorFrameLength];
      int r = fastReadSector(frame);
      EXPECT_NE(r, -1);
      bad += r == 0;
    }
    EXPECT_GT(bad, 0);
  }
  {
    simhost::SimConfig c = configWith(disk);
    c.faults.noHandshake = true;
    SimFixture f(std::move(c));
    f.startLink();
    sim::Nanos before = f.pc().now();
    fastStartTrack(8, 1, 0, 21, 10);
    uint8_t frame[kSectorFrameLength];
    EXPECT_EQ(fastReadSector(frame), -1);
    EXPECT_LT(f.pc().seconds() - before / 1e9, 20.0) << "the handshake wait has a bound";
  }
}
