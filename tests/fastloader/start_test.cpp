// Starting read runs of the drive program and taking their sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "fast_fixture.h"

namespace {

using fakedrive::SectorReply;

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}

TEST(FastStart, ATrackRunIsOneExecuteWithItsParameters) {
  Rig rig;
  fastStartTrack(kDeviceNumber, 25, 0, 18, 11);
  ASSERT_EQ(rig.drive.received.size(), 1u);
  EXPECT_EQ(rig.drive.received[0].secondary, 0x6F);
  EXPECT_EQ(rig.drive.received[0].data, bytes({'M', '-', 'E', 0, 4, 25, 0, 18, 11}));
  EXPECT_TRUE(rig.drive.received[0].lastWithEoi);
  EXPECT_EQ(rig.drive.atnBytes, bytes({0x28, 0x6F, 0x3F}));
  EXPECT_EQ(rig.drive.readRuns, 1);
}

// A bus error in the command leaves it open whether the drive started the run: the run counts as
// started, and the handshakes tell (a drive that is not there answers none of them).
TEST(FastStart, ARunWhoseCommandMetABusErrorIsLeftToTheHandshakes) {
  Rig rig;
  EXPECT_EQ(fastStartSector(kDeviceNumber, 35, 16), 0);
  EXPECT_EQ(rig.drive.readRuns, 1);
  rig.drive.present = false;
  EXPECT_EQ(fastStartTrack(kDeviceNumber, 1, 0, 21, 10), 0);
  EXPECT_NE(rig.pc.output.find("Error: SD01 - Device not present."), std::string::npos);
  uint8_t frame[kSectorFrameLength];
  EXPECT_EQ(fastReadSector(frame), -1);
  rig.drive.present = true;
  rig.pc.output.clear();
  EXPECT_EQ(fastStartSector(kDeviceNumber, 35, 16), 0);
  EXPECT_EQ(rig.pc.output, "");
  EXPECT_EQ(rig.drive.readRuns, 2);
}

TEST(FastStart, ASectorRunIsOneSectorWithAnyStep) {
  Rig rig;
  fastStartSector(kDeviceNumber, 35, 16);
  ASSERT_EQ(rig.drive.received.size(), 1u);
  EXPECT_EQ(rig.drive.received[0].data, bytes({'M', '-', 'E', 0, 4, 35, 16, 1, 1}));
}

// Sector data that names its place: track, sector, then a pattern.
SectorReply namedSector(int track, int sector) {
  SectorReply r;
  r.data[0] = static_cast<uint8_t>(track);
  r.data[1] = static_cast<uint8_t>(sector);
  // Sectors stay below 21, so track * 21 + sector differs for each place before the cast: track 1
  // sector 10 gives 31, and byte 2 becomes 2 ^ 31 = 29.
  for (int i = 2; i < 256; ++i) r.data[i] = static_cast<uint8_t>(i ^ (track * 21 + sector));
  return r;
}

TEST(FastStart, ATrackRunDeliversItsSectorsInStepOrder) {
  Rig rig;
  rig.drive.fastSource = [](int t, int s, int) {
    SectorReply r = namedSector(t, s);
    // Only the status changes here; the data of sector 7 stays intact, so its frame must still be
    // accepted with result 1.
    r.status = s == 7 ? 0x05 : 0x01;
    return r;
  };
  fastStartTrack(kDeviceNumber, 1, 0, 21, 10);
  // Each sector is the one before plus 10, less 21 once it passes 20: 0, 10, 20, then 30 - 21 = 9,
  // 19, 8.
  const int order[] = {0, 10, 20, 9, 19, 8, 18, 7, 17, 6, 16, 5, 15, 4, 14, 3, 13, 2, 12, 1, 11};
  for (int s : order) {
    uint8_t frame[kSectorFrameLength];
    ASSERT_EQ(fastReadSector(frame), 1) << "sector " << s;
    SectorReply want = namedSector(1, s);
    ASSERT_EQ(memcmp(frame, want.data, 256), 0) << "sector " << s;
    EXPECT_EQ(frame[256], s == 7 ? 0x05 : 0x01) << "a read error still checks out";
  }
  EXPECT_TRUE(rig.pc.interruptsEnabled());
  EXPECT_TRUE(rig.pc.faults.empty());
  EXPECT_EQ(rig.drive.fastOrder.size(), 21u);
}

TEST(FastStart, ASingleSectorRunDeliversThatSector) {
  Rig rig;
  rig.drive.fastSource = [](int t, int s, int) { return namedSector(t, s); };
  fastStartTrack(kDeviceNumber, 31, 0, 17, 9);
  uint8_t frame[kSectorFrameLength];
  // Takes all 17 sectors of the track run, so that the next frame read can only belong to the
  // single-sector run.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(fastReadSector(frame), 1);
  fastStartSector(kDeviceNumber, 31, 12);
  ASSERT_EQ(fastReadSector(frame), 1);
  EXPECT_EQ(frame[0], 31);
  EXPECT_EQ(frame[1], 12);
  // The frame shows what the PC received; this shows that the drive's last sector sent was the
  // same one.
  EXPECT_EQ(rig.drive.fastOrder.back(), std::make_pair(31, 12));
}

}  // namespace
