// The real board running the drive's own DOS ROM: it starts as a 1541 does, its controller
// serves the job queue from the GCR surface, and it writes back what the ROM writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "d64build/d64builder.h"
#include "sim/drive/rom_drive.h"
#include "test_drive.h"

namespace {

using sim::kMilli;
using sim::kSecond;

#define NEED_ROM()                                       \
  const std::vector<uint8_t>* rom = availableDriveRom(); \
  if (!rom) GTEST_SKIP() << driveRomHowTo()

sim::DiskImage imageOf(const d64::Builder& disk) {
  sim::DiskImage image;
  std::string reason;
  EXPECT_TRUE(image.load(disk.image(), &reason)) << reason;
  return image;
}

std::string ramText(sim::Drive& drive, uint16_t from, size_t length) {
  return std::string(reinterpret_cast<const char*>(drive.ram() + from), length);
}

// Stores a job in the queue as a drive program does and waits for its result code.
uint8_t runJob(sim::RomDrive& drive, int buffer, uint8_t code, int track, int sector,
               sim::Nanos within) {
  uint8_t* ram = drive.ram();
  ram[6 + 2 * buffer] = static_cast<uint8_t>(track);
  ram[7 + 2 * buffer] = static_cast<uint8_t>(sector);
  ram[buffer] = code;
  const sim::Nanos end = drive.now() + within;
  while (drive.now() < end && (ram[buffer] & 0x80)) drive.advanceTo(drive.now() + kMilli);
  return ram[buffer];
}

TEST(RomDrive, StartsLikeA1541) {
  NEED_ROM();
  sim::SerialBus bus;
  sim::RomDrive drive(bus, sim::DiskImage::demo(), *rom);
  drive.advanceTo(3 * kSecond);
  EXPECT_EQ(drive.serialPort().ddrb(), 0x1A);
  EXPECT_EQ(bus.drivePulls(), 0) << "an idle drive keeps off the bus";
  EXPECT_NE(ramText(drive, 0x200, 0x600).find("CBM DOS V2.6 1541"), std::string::npos)
      << "the error channel holds the power-on message";
  EXPECT_FALSE(drive.ledOn());
}

TEST(RomDrive, PullsDataAtOnceWhenAtnIsPulled) {
  NEED_ROM();
  sim::SerialBus bus;
  sim::RomDrive drive(bus, sim::DiskImage::demo(), *rom);
  drive.advanceTo(3 * kSecond);
  bus.setPc(sim::kAtn | sim::kClk, drive.now());
  drive.pcChanged(drive.now());
  EXPECT_TRUE(bus.drivePulls() & sim::kData) << "the ATN-acknowledge gate answers by itself";
  // The DOS then takes over: it sets the acknowledge bit and holds DATA itself.
  drive.advanceTo(drive.now() + 2 * kMilli);
  EXPECT_EQ(drive.serialPort().orb() & 0x12, 0x12);
  EXPECT_TRUE(bus.drivePulls() & sim::kData);
}

// Read jobs as a drive program stores them: the controller finds every sector of a disk built
// apart from the drive under the head, in every zone.
TEST(RomDrive, ReadJobsFindTheSectorsOfTheDisk) {
  NEED_ROM();
  d64::Builder disk("JOBS", "JB");
  for (int t : {1, 17, 18, 24, 25, 30, 31, 35}) {
    for (int s = 0; s < d64::sectorsPerTrack(t); s += 5) {
      if (t != 18) disk.fillRandom(t, s, 42);
    }
  }
  sim::SerialBus bus;
  sim::RomDrive drive(bus, imageOf(disk), *rom);
  drive.advanceTo(3 * kSecond);
  // A seek takes the disk's ID from the first header it meets, as initializing the disk does.
  ASSERT_EQ(runJob(drive, 0, 0xB0, 18, 0, 3 * kSecond), 0x01);
  for (int t : {1, 17, 18, 24, 25, 30, 31, 35}) {
    for (int s = 0; s < d64::sectorsPerTrack(t); s += 5) {
      SCOPED_TRACE("track " + std::to_string(t) + " sector " + std::to_string(s));
      ASSERT_EQ(runJob(drive, 0, 0x80, t, s, 3 * kSecond), 0x01);
      EXPECT_EQ(std::memcmp(drive.ram() + 0x300, disk.sector(t, s), 256), 0);
    }
  }
}

// Each error code of the image is damage on the surface that the controller finds itself. A
// wrong header checksum or ID is reported as such only when the controller meets that header
// first, while it checks where the head is; its own search cannot match it (20).
TEST(RomDrive, ReadJobsReportTheDamageOfTheImage) {
  NEED_ROM();
  struct Case {
    uint8_t code;
    std::vector<uint8_t> results;
  } cases[] = {
      {0x02, {0x02}}, {0x04, {0x04}}, {0x05, {0x05}}, {0x09, {0x02, 0x09}}, {0x0B, {0x02, 0x0B}}};
  d64::Builder disk("ERRORS", "ER");
  int track = 2;
  for (const Case& c : cases) disk.setErrorCode(track++, 3, c.code);
  sim::SerialBus bus;
  sim::RomDrive drive(bus, imageOf(disk), *rom);
  drive.advanceTo(3 * kSecond);
  ASSERT_EQ(runJob(drive, 1, 0xB0, 18, 0, 3 * kSecond), 0x01);
  track = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const uint8_t result = runJob(drive, 1, 0x80, track, 3, 5 * kSecond);
    EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end())
        << "result " << int(result);
    if (c.code == 0x05) {
      EXPECT_EQ(std::memcmp(drive.ram() + 0x400, disk.sector(track, 3), 256), 0)
          << "a checksum error still delivers the data as read";
    }
    ++track;
  }
  EXPECT_EQ(runJob(drive, 1, 0x80, 4, 2, 3 * kSecond), 0x01) << "a neighbour reads well";
}

}  // namespace
