// Installing the fast loader: the memory-write records, the synchronisation passes and the
// tuning of the sample delays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/program/drive_program.h"
#include "fast_fixture.h"

namespace {

using fakedrive::FakeDrive;
using fakedrive::goodTriples;
using fakedrive::lines;
using fakedrive::patternReads;
using fakedrive::Triple;

const char* const kReady =
    "Initializing...\nDownloading Fast Loader...\nSynchronizing Connection...\nFast Loader "
    "Ready.\n";

class Install : public FastTest {
 protected:
  FakeDrive drive{pc};
};

TEST_F(Install, WritesTheProgramInNineRecordsThenRunsThePattern) {
  installFastLoader(kDeviceNumber);
  EXPECT_EQ(pc.output, kReady);
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_TRUE(pc.interruptsEnabled());

  ASSERT_EQ(drive.received.size(), 11u);  // nine "M-W", one "M-E", the close of channel 15
  for (int k = 0; k < 9; ++k) {
    const fakedrive::Transmission& t = drive.received[k];
    EXPECT_EQ(t.secondary, 0x6F);
    ASSERT_EQ(t.data.size(), 38u) << "record " << k;
    EXPECT_TRUE(t.lastWithEoi);
    EXPECT_EQ(t.text().substr(0, 3), "M-W");
    EXPECT_EQ(t.data[3], (32 * k) & 0xFF) << "record " << k;
    EXPECT_EQ(t.data[4], 4 + (32 * k >> 8)) << "record " << k;
    EXPECT_EQ(t.data[5], 32) << "record " << k;
    for (int i = 0; i < 32; ++i) {
      int offset = 32 * k + i;
      int want = offset < kDriveProgramSize ? DriveProgram[offset] : kMemoryWriteFiller;
      ASSERT_EQ(t.data[6 + i], want) << "record " << k << ", byte " << i;
    }
  }
  const fakedrive::Transmission& execute = drive.received[9];
  EXPECT_EQ(execute.secondary, 0x6F);
  EXPECT_EQ(execute.data, (std::vector<uint8_t>{'M', '-', 'E', 0x03, 0x04}));
  EXPECT_EQ(drive.received[10].secondary, 0xEF);
  EXPECT_TRUE(drive.received[10].data.empty());

  // The drive's RAM: the program at $0400-$0506, the filler up to $051F.
  for (int i = 0; i < kDriveProgramSize; ++i) ASSERT_EQ(drive.ram[0x400 + i], DriveProgram[i]);
  for (int a = 0x507; a <= 0x51F; ++a) ASSERT_EQ(drive.ram[a], kMemoryWriteFiller);
  EXPECT_EQ(drive.ram[0x520], 0);
  // A whole pattern brings 50 good triples at once: one pass.
  EXPECT_EQ(drive.patternRuns, 1);
  EXPECT_EQ(drive.handshakes, 1);
}

struct HalvingCase {
  int16_t before, halved, first;  // first: the first delay after its final growth by a third
};

TEST(InstallCases, EachInstallationStartsFromHalfTheDelaysPlusOne) {
  const HalvingCase cases[] = {{1, 1, 1},     {2, 2, 2},    {3, 2, 2},   {7, 4, 5},
                               {100, 51, 68}, {18, 10, 13}, {19, 10, 13}};
  for (const HalvingCase& c : cases) {
    Rig rig;
    for (int16_t& delay : SampleDelays) delay = c.before;
    installFastLoader(kDeviceNumber);
    EXPECT_EQ(rig.drive.patternRuns, 1);
    // Without a bad triple nothing grows but the first delay, by a third of itself at the end.
    EXPECT_EQ(SampleDelays[0], c.first) << c.before;
    for (int k = 1; k < 4; ++k) EXPECT_EQ(SampleDelays[k], c.halved) << c.before;
  }
}

struct TuneCase {
  const char* what;
  Triple wrong;  // per byte: bit k set = sample k + 1 wrong
  int grows;     // index of the delay that grows, -1 none
};

TEST(InstallCases, TheFirstWrongSampleNamesTheDelayThatGrows) {
  const TuneCase cases[] = {
      {"only sample 3 wrong", {0b0100, 0, 0}, 2},
      {"samples 1 and 3 wrong", {0, 0b0101, 0}, 0},
      {"only sample 2 wrong", {0, 0, 0b0010}, 1},
      {"only sample 4 wrong", {0b1000, 0b1000, 0b1000}, 3},
      {"sample 3 in one byte, sample 2 in another", {0b0100, 0, 0b0010}, 1},
      {"every sample wrong", {0xF, 0xF, 0xF}, 0},
      {"nothing wrong", {0, 0, 0}, -1},
  };
  for (const TuneCase& c : cases) {
    Rig rig;
    FakePlatform& local = rig.pc;
    FakeDrive& d = rig.drive;
    TuneStep = 3;
    for (int16_t& delay : SampleDelays) delay = 1;
    d.passes.push_back({true, patternReads({c.wrong})});  // one triple, then the lines go idle
    installFastLoader(kDeviceNumber);
    int16_t want[4] = {1, 1, 1, 1};
    if (c.grows >= 0) want[c.grows] += 3;
    want[0] += want[0] / 3;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(SampleDelays[k], want[k]) << c.what << ", delay " << k;
    EXPECT_EQ(d.patternRuns, 2) << c.what;
    EXPECT_EQ(local.output, kReady) << c.what;
  }
  TuneStep = 1;
}

TEST_F(Install, APassTakesAtMostFiftyTriples) {
  TuneStep = 2;
  drive.passes.push_back({true, patternReads(std::vector<Triple>(60, Triple{0b1000, 0, 0}))});
  installFastLoader(kDeviceNumber);
  EXPECT_EQ(SampleDelays[3], 1 + 50 * 2);
  EXPECT_EQ(drive.patternRuns, 2);
}

struct PassesCase {
  std::vector<int> good;  // good triples brought by each scripted pass
  int runs;               // passes until 30 have been counted
};

TEST(InstallCases, ThirtyGoodTriplesOverSeveralPassesEndTheSynchronisation) {
  const PassesCase cases[] = {{{20, 10}, 2}, {{20, 9, 1}, 3}, {{29, 0, 1}, 3}, {{30}, 1}};
  for (const PassesCase& c : cases) {
    Rig rig;
    FakePlatform& local = rig.pc;
    FakeDrive& d = rig.drive;
    for (int n : c.good) d.passes.push_back({true, goodTriples(n)});
    d.passes.push_back({true, goodTriples(1)});  // a pass too many would count only one more
    installFastLoader(kDeviceNumber);
    EXPECT_EQ(d.patternRuns, c.runs);
    EXPECT_EQ(local.output, kReady);
  }
}

TEST_F(Install, AStartStateUnderWayIsSkippedBeforeATriple) {
  FakeDrive::Pass pass;
  pass.reads = goodTriples(50);
  for (int i = 0; i < 5; ++i) pass.reads.push_front(lines(true, true));
  drive.passes.push_back(pass);
  installFastLoader(kDeviceNumber);
  EXPECT_EQ(drive.patternRuns, 1);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SampleDelays[k], 1) << k;
}

TEST_F(Install, PassesThatEndEarlyAreFollowedByNewOnes) {
  // No handshake answer; lines held pulled; no bytes at all.
  drive.passes.push_back({false, {}});
  drive.passes.push_back({true, std::deque<uint8_t>(70000, lines(true, true))});
  drive.passes.push_back({true, {}});
  installFastLoader(kDeviceNumber);
  EXPECT_EQ(drive.patternRuns, 4);
  EXPECT_EQ(drive.handshakes, 4);
  EXPECT_EQ(pc.output, kReady);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SampleDelays[k], 1) << k;
  EXPECT_TRUE(pc.faults.empty());
}

TEST_F(Install, GivesUpAfterItsPassLimit) {
  for (int i = 0; i < kSyncPassLimit + 5; ++i) drive.passes.push_back({true, goodTriples(0)});
  SampleDelays[0] = 19;
  installFastLoader(kDeviceNumber);
  EXPECT_EQ(drive.patternRuns, kSyncPassLimit);
  EXPECT_EQ(pc.output,
            "Initializing...\nDownloading Fast Loader...\nSynchronizing Connection...\n"
            "Synchronization failed !\n");
  EXPECT_EQ(SampleDelays[0], 10) << "untuned delays are not moved";
  ASSERT_FALSE(drive.received.empty());
  EXPECT_EQ(drive.received.back().secondary, 0xEF) << "channel 15 is closed all the same";
  EXPECT_TRUE(pc.interruptsEnabled());
}

TEST_F(Install, WithoutADriveItEndsAndSaysSo) {
  drive.present = false;
  installFastLoader(kDeviceNumber);
  const std::string& out = pc.output;
  EXPECT_NE(out.find("Error: SD01 - Device not present.\n"), std::string::npos);
  EXPECT_GT(out.find("Synchronization failed !\n"), out.find("Synchronizing Connection...\n"));
  EXPECT_NE(out.find("Synchronization failed !\n"), std::string::npos);
  EXPECT_EQ(out.find("Fast Loader Ready."), std::string::npos);
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_TRUE(pc.interruptsEnabled());
  // A pass without an answer is short: the pattern entry answers at once when it runs.
  EXPECT_LT(pc.now, 120ull * 1000000000ull) << "virtual time spent";
}

}  // namespace
