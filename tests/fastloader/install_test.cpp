// Installing the fast loader: the memory-write records, the synchronisation passes and the
// placing of the sample delays in the middle of their windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fast/program/drive_program.h"
#include "fast/program/loader_program.h"
#include "fast_fixture.h"

namespace {

using fakedrive::FakeDrive;
using fakedrive::lines;

const char* const kReady =
    "Initializing...\nDownloading Fast Loader...\nSynchronizing Connection...\nFast Loader "
    "Ready.\n";
const char* const kFailed =
    "Initializing...\nDownloading Fast Loader...\nSynchronizing Connection...\n"
    "Synchronization failed !\n";

class Install : public FastTest {
 protected:
  FakeDrive drive{pc};
};

// The records of one program from `first` on, at `address`.
void expectRecords(const std::vector<fakedrive::Transmission>& received, size_t first,
                   const uint8_t* program, int size, int address) {
  const int records = (size + 31) / 32;
  ASSERT_GE(received.size(), first + records);
  for (int k = 0; k < records; ++k) {
    const fakedrive::Transmission& t = received[first + k];
    EXPECT_EQ(t.secondary, 0x6F);
    ASSERT_EQ(t.data.size(), 38u) << "record " << k;
    EXPECT_TRUE(t.lastWithEoi);
    EXPECT_EQ(t.text().substr(0, 3), "M-W");
    EXPECT_EQ(t.data[3], (address + 32 * k) & 0xFF) << "record " << k;
    EXPECT_EQ(t.data[4], (address + 32 * k) >> 8) << "record " << k;
    EXPECT_EQ(t.data[5], 32) << "record " << k;
    for (int i = 0; i < 32; ++i) {
      int offset = 32 * k + i;
      int want = offset < size ? program[offset] : kMemoryWriteFiller;
      ASSERT_EQ(t.data[6 + i], want) << "record " << k << ", byte " << i;
    }
  }
}

// A drive that does not run the receiver (this one runs no 6502) never says it is ready: the
// upload gives up, the drive is reset, and the program goes in memory-write records.
TEST_F(Install, WritesTheProgramInRecordsOf32WhereTheUploadFailsThenRunsThePattern) {
  EXPECT_EQ(installFastLoader(kDeviceNumber), 0);
  EXPECT_EQ(pc.output, kReady);
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_TRUE(pc.interruptsEnabled());

  const int receiverRecords = (kLoaderProgramSize + 31) / 32;
  expectRecords(drive.received, 0, LoaderProgram, kLoaderProgramSize, kLoaderEntry);
  ASSERT_GT(drive.received.size(), static_cast<size_t>(receiverRecords));
  const int size = kDriveProgramSize;
  EXPECT_EQ(drive.received[receiverRecords].data,
            (std::vector<uint8_t>{'M', '-', 'E', 0x00, 0x06, 0x00, 0x04, size & 0xFF, size >> 8}));
  drive.received.erase(drive.received.begin(), drive.received.begin() + receiverRecords + 1);

  const int records = (kDriveProgramSize + 31) / 32;
  expectRecords(drive.received, 0, DriveProgram, kDriveProgramSize, 0x400);
  ASSERT_GE(drive.received.size(), static_cast<size_t>(records + 2));  // the "M-E"s, the close
  for (size_t i = records; i + 1 < drive.received.size(); ++i) {
    EXPECT_EQ(drive.received[i].data, (std::vector<uint8_t>{'M', '-', 'E', 0x03, 0x04})) << i;
  }
  EXPECT_EQ(drive.received.back().secondary, 0xEF);
  EXPECT_TRUE(drive.received.back().data.empty());

  // The drive's RAM: the program from $0400, the last record's filler after it, and in buffer 3,
  // where the DOS keeps the import's channel, nothing but the receiver, which the sectors
  // overwrite.
  const int end = 0x400 + 32 * records;
  for (int i = 0; i < kDriveProgramSize; ++i) ASSERT_EQ(drive.ram[0x400 + i], DriveProgram[i]);
  for (int a = 0x400 + kDriveProgramSize; a < end; ++a) ASSERT_EQ(drive.ram[a], kMemoryWriteFiller);
  EXPECT_LE(end, 0x600);
  EXPECT_LE(kLoaderEntry + 32 * receiverRecords, 0x700);
  EXPECT_EQ(drive.handshakes, drive.patternRuns);
  EXPECT_LE(drive.patternRuns, 6);
}

// Where each sample falls, in the fake drive's clock, and the window of its pair.
struct SampleTimes {
  uint32_t at[4];
};
SampleTimes sampleTimes(const fakedrive::PatternClock& clock) {
  SampleTimes t{};
  uint32_t at = 0;
  for (int k = 0; k < 4; ++k) {
    at += static_cast<uint16_t>(SampleDelays[k]) + clock.readCost;
    t.at[k] = at;
  }
  return t;
}
constexpr uint32_t kWindowOpens[] = {8, 16, 32, 40};
constexpr uint32_t kWindowCloses[] = {16, 32, 40, 46};

struct PlaceCase {
  const char* what;
  uint32_t perCycle, readCost;
  std::vector<long> spoiled;
};

// Each sample lands in the middle of its pair's window: as far from the state before as from
// the state after, to a step. The windows are found from the pattern alone, whatever the PC's
// speed and port, and a few spoiled bytes (a stall, a flipped sample) do not move them.
TEST(InstallCases, EverySampleIsPlacedInTheMiddleOfItsWindow) {
  const PlaceCase cases[] = {
      {"a drive cycle per iteration", 1, 1, {}},
      {"a slow port: three iterations a read", 1, 3, {}},
      {"a fast PC: two iterations a cycle", 2, 1, {}},
      // Bytes of the placement (it takes about 450), one of them among the triples right
      // at the middle of the first window.
      {"spoiled bytes inside the windows", 1, 1, {18, 100, 101, 250, 400, 401, 402}},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    SpeedIndex = 200;  // the ceiling of the delays: beyond every window here
    rig.drive.clock.perCycle = c.perCycle;
    rig.drive.clock.readCost = c.readCost;
    rig.drive.clock.spoiled = c.spoiled;
    ASSERT_EQ(installFastLoader(kDeviceNumber), 0);
    EXPECT_EQ(rig.pc.output, kReady);
    SampleTimes t = sampleTimes(rig.drive.clock);
    for (int k = 0; k < 4; ++k) {
      const int early = static_cast<int>(t.at[k]) - static_cast<int>(kWindowOpens[k] * c.perCycle);
      const int late =
          static_cast<int>(kWindowCloses[k] * c.perCycle) - 1 - static_cast<int>(t.at[k]);
      EXPECT_GE(early, 0) << "sample " << k;
      EXPECT_GE(late, 0) << "sample " << k;
      EXPECT_LE(std::abs(early - late), 1) << "sample " << k << " at " << t.at[k];
    }
  }
}

TEST(InstallCases, APcThatCannotSeeThePatternGivesUp) {
  struct Case {
    const char* what;
    uint32_t readCost;
    uint32_t speedIndex;
  } cases[] = {
      // Reads so slow that the last pair is over before its sample can come.
      {"a read longer than a pair", 8, 200},
      // A ceiling below the first window: the delays cannot reach it.
      {"delays that cannot reach the first pair", 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    SpeedIndex = c.speedIndex;
    rig.drive.clock.readCost = c.readCost;
    EXPECT_EQ(installFastLoader(kDeviceNumber), -1);
    EXPECT_EQ(rig.pc.output, kFailed);
    EXPECT_LE(rig.drive.patternRuns, kSyncPassLimit);
    EXPECT_TRUE(rig.pc.interruptsEnabled());
    // Channel 15 is left to the caller, which resets the drive.
    ASSERT_FALSE(rig.drive.received.empty());
    EXPECT_NE(rig.drive.received.back().secondary, 0xEF);
  }
}

// Once placed, the pattern must come whole: one bad triple in the check of about a sector's
// worth is let pass; a second starts the placement over, and a check that fails again ends
// the synchronisation.
TEST(InstallCases, ThePlacedDelaysMustBringThePatternWhole) {
  long placing = 0;
  {
    Rig rig;
    SpeedIndex = 200;
    PortReadNs = 1000;
    ASSERT_EQ(installFastLoader(kDeviceNumber), 0);  // a first run counts the bytes it takes
    placing = rig.drive.patternBytesServed() - 3 * 85;
  }
  // A check that fails does so at its second bad triple; the placement after it takes as many
  // bytes as the first.
  struct Case {
    const char* what;
    std::vector<long> spoiled;
    int result;
    long bytes;  // of the pattern taken in all
  } cases[] = {
      {"one bad triple", {placing + 3 * 5}, 0, placing + 3 * 85},
      {"two bad triples", {placing, placing + 3}, 0, 2 * placing + 6 + 3 * 85},
      {"two bad triples in both checks",
       {placing, placing + 3, 2 * placing + 6, 2 * placing + 9},
       -1,
       2 * placing + 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    SpeedIndex = 200;
    PortReadNs = 1000;
    rig.drive.clock.spoiled = c.spoiled;
    EXPECT_EQ(installFastLoader(kDeviceNumber), c.result);
    EXPECT_EQ(rig.drive.patternBytesServed(), c.bytes);
  }
}

TEST_F(Install, AStartStateUnderWayIsSkippedBeforeATriple) {
  SpeedIndex = 200;
  PortReadNs = 1000;
  FakeDrive::Pass pass;
  for (int i = 0; i < 5; ++i) pass.reads.push_back(lines(true, true));
  pass.timedBytes = 256;
  drive.passes.push_back(pass);
  EXPECT_EQ(installFastLoader(kDeviceNumber), 0);
  EXPECT_EQ(pc.output, kReady);
}

TEST_F(Install, PassesThatEndEarlyAreFollowedByNewOnes) {
  SpeedIndex = 200;
  PortReadNs = 1000;
  // No handshake answer; lines held pulled; no bytes at all; then whole patterns.
  drive.passes.push_back({false, {}});
  drive.passes.push_back({true, std::deque<uint8_t>(70000, lines(true, true))});
  drive.passes.push_back({true, {}});
  EXPECT_EQ(installFastLoader(kDeviceNumber), 0);
  EXPECT_EQ(drive.handshakes, drive.patternRuns);
  EXPECT_GT(drive.patternRuns, 3);
  EXPECT_EQ(pc.output, kReady);
  EXPECT_TRUE(pc.faults.empty());
}

// A drive that does not run the pattern (gone, or wedged in the drive program's handshake) ends
// the synchronisation after two silent passes instead of a hundred.
TEST_F(Install, TwoPassesWithoutAnAnswerEndIt) {
  for (int i = 0; i < 5; ++i) drive.passes.push_back({false, {}});
  EXPECT_EQ(installFastLoader(kDeviceNumber), -1);
  EXPECT_EQ(drive.patternRuns, 2);
  EXPECT_EQ(pc.output, kFailed);
}

TEST_F(Install, WithoutADriveItEndsAndSaysSo) {
  drive.present = false;
  EXPECT_EQ(installFastLoader(kDeviceNumber), -1);
  const std::string& out = pc.output;
  EXPECT_NE(out.find("Error: SD01 - Device not present.\n"), std::string::npos);
  EXPECT_GT(out.find("Synchronization failed !\n"), out.find("Synchronizing Connection...\n"));
  EXPECT_NE(out.find("Synchronization failed !\n"), std::string::npos);
  EXPECT_EQ(out.find("Fast Loader Ready."), std::string::npos);
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_TRUE(pc.interruptsEnabled());
  // A pass without an answer is short: the pattern entry answers at once when it runs.
  EXPECT_LT(pc.now, 10ull * 1000000000ull) << "virtual time spent";
}

}  // namespace
