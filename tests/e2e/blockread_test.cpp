// Block reads and bus faults: the program's link and block read in this process, against the
// simulated drive, with disks built apart from the drive's code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "link/link.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("RANDOM", "RN");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, seed);
  }
  return disk;
}

simhost::SimConfig configWith(const d64::Builder& disk, sim::DriveFaults faults = {}) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  c.faults = faults;
  return c;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(BlockRead, EverySectorOfADiskArrivesByteExact) {
  d64::Builder disk = randomDisk(11);
  SimFixture f(configWith(disk));
  f.startLink();
  openChannel(8, 8, "#");
  uint8_t buffer[256];
  int good = 0;
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      memset(buffer, 0xEE, sizeof buffer);
      ASSERT_EQ(readBlock(8, t, s, buffer), 1) << t << "/" << s;
      ASSERT_EQ(memcmp(buffer, disk.sector(t, s), 256), 0) << t << "/" << s;
      ++good;
    }
  }
  closeChannel(8, 8);
  closeChannel(8, 15);
  EXPECT_EQ(good, 683);
  EXPECT_EQ(f.console().transcript.find("Error:"), std::string::npos) << f.console().transcript;
  EXPECT_TRUE(f.pc().faults().empty());
  EXPECT_TRUE(f.pc().tones().empty());
}

TEST(BlockRead, ASectorTheDriveCannotReadIsBadWithToneAndMessageAndTheNextIsGood) {
  d64::Builder disk = randomDisk(12);
  disk.setErrorCode(3, 4, 0x05);  // data checksum: the bad data arrives
  disk.setErrorCode(3, 5, 0x04);  // data block not present: the buffer keeps the last sector
  disk.setErrorCode(3, 6, 0x03);  // no sync
  SimFixture f(configWith(disk));
  f.startLink();
  openChannel(8, 8, "#");
  uint8_t buffer[256];
  ASSERT_EQ(readBlock(8, 3, 3, buffer), 1);
  for (int s = 4; s <= 6; ++s) {
    size_t tonesBefore = f.pc().tones().size();
    EXPECT_EQ(readBlock(8, 3, s, buffer), 0) << s;
    ASSERT_EQ(f.pc().tones().size(), tonesBefore + 2);
    auto on = f.pc().tones()[tonesBefore], off = f.pc().tones()[tonesBefore + 1];
    EXPECT_EQ(on.second, 2000u);
    EXPECT_EQ(off.second, 0u);
    EXPECT_NEAR((off.first - on.first) * 1000, 30.0, 1.0);
    EXPECT_EQ(f.console().model().rowText(2),
              "Bad sector ! Image file may be corrupted." + std::string(39, ' '));
    if (testingRomDrive()) {
      // The drive's own DOS sends a stale first byte after a failed block read; for $05 the
      // rest is the bad data as read.
      if (s == 4) {
        EXPECT_EQ(memcmp(buffer + 1, disk.sector(3, 4) + 1, 255), 0);
      }
    } else if (s == 4 || s == 5) {
      // $05 delivers the bad data itself; $04 leaves the buffer as it was, with sector 4.
      EXPECT_EQ(memcmp(buffer, disk.sector(3, 4), 256), 0);
    }
  }
  EXPECT_EQ(readBlock(8, 3, 7, buffer), 1);
  EXPECT_EQ(memcmp(buffer, disk.sector(3, 7), 256), 0);
  EXPECT_EQ(f.console().transcript.find("Error:"), std::string::npos);
}

// Each drive fault gives its coded report, no wait hangs, and the next operation still runs.
TEST(BlockRead, DriveFaultsGiveTheirReportsAndTheProgramCarriesOn) {
  SKIP_ON_ROM_DRIVE("the talker and listener faults are knobs of its bus engine");
  struct Case {
    const char* name;
    sim::DriveFaults faults;
    const char* report;
  };
  Case cases[] = {
      {"talker stops in the middle of a byte", {.stopMidByteAfter = 3}, "RD02 - Framing error."},
      {"talker never starts a byte", {.stallBeforeByte = 3}, "RD01 - Read timeout."},
      {"listener stops in the middle of a byte", {.deafAfter = 2}, "SD03 - Framing error."},
      {"listener pulls DATA among the bits", {.jamDataAfter = 2}, "SD02 - Framing error."},
      {"drive never turns around after TALK", {.noTurnaround = true}, "RD04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d64::Builder disk = randomDisk(13);
    SimFixture f(configWith(disk, c.faults));
    f.startLink();
    openChannel(8, 8, "#");
    uint8_t buffer[256];
    EXPECT_EQ(readBlock(8, 1, 0, buffer), 0);
    EXPECT_GE(countOf(f.console().transcript, std::string("Error: ") + c.report), 1)
        << f.console().transcript;
    EXPECT_EQ(ErrorFlag, 1);
    // The drive is wedged now; a further read fails again, but it returns.
    EXPECT_EQ(readBlock(8, 1, 1, buffer), 0);
    EXPECT_LT(f.pc().seconds(), 600.0);
  }
}

TEST(BlockRead, ASlowTalkerIsTakenForEndOfDataAndTheBlockIsShort) {
  SKIP_ON_ROM_DRIVE("a slow talker is a knob of its bus engine");
  d64::Builder disk = randomDisk(14);
  sim::DriveFaults faults;
  // Longer than the listener's wait for the first bit (a millisecond), shorter than its wait for
  // the bits after it has acknowledged the end (half a second).
  faults.slowTalker = 250 * sim::kMilli;
  SimFixture f(configWith(disk, faults));
  f.startLink();
  openChannel(8, 8, "#");
  uint8_t buffer[256];
  EXPECT_EQ(readBlock(8, 2, 0, buffer), 0);
  EXPECT_EQ(ErrorFlag, 0) << "an early end is not a bus error";
}

TEST(BlockRead, BusTraceOfTheChannelOperations) {
  SimFixture f;
  f.startLink();
  BusDecoder bus;
  bus.attach(f.pc().bus());
  openChannel(8, 8, "#");
  closeChannel(8, 15);
  openChannel(8, 0, "$");
  const uint8_t six[] = {'B', '-', 'P', 0, 8, 0};
  sendBuffer(8, 15, six, 6);
  EXPECT_EQ(bus.text(),
            "[28] [F8] 23* [3F] "
            "[28] [EF] [3F] "
            "[28] [F0] 24* [3F] "
            "[28] [6F] 42 2D 50 00 08 00* [3F]");
  bus.clear();
  busTalk(8, 0);
  int first = receiveByte();
  int second = receiveByte();
  busUntalk();
  EXPECT_EQ(first, 0x01);
  EXPECT_EQ(second, 0x04);
  EXPECT_EQ(bus.text(), "[48] [60] <01 <04 [5F]");
}

// A broken transfer can leave the drive without the buffer channel the reads go through: a
// secondary address cut off in the middle of its bits arrives completed by the PC's next line
// changes, as a CLOSE of channel 8 or of channel 15 (which closes them all), and an open cut off
// never opens it. Whatever the drive was left with, the read that meets it is bad (the drive
// answers 70, NO CHANNEL) and the next one is good again.
TEST(BlockRead, AClosedBufferChannelCostsOneReadNotTheRestOfTheDisk) {
  const struct {
    const char* what;
    bool opened;
    int closed;  // the channel closed behind the program's back, or -1
  } cases[] = {
      {"channel 8 closed", true, 8},
      {"every channel closed", true, 15},
      {"channel 8 never opened", false, -1},
  };
  const d64::Builder disk = randomDisk(15);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimFixture f(configWith(disk));
    f.startLink();
    uint8_t buffer[256];
    if (c.opened) {
      openChannel(8, 8, "#");
      ASSERT_EQ(readBlock(8, 1, 0, buffer), 1);
    }
    closeChannel(8, c.closed);
    EXPECT_EQ(readBlock(8, 1, 1, buffer), 0);
    EXPECT_EQ(BlockReadStatus, 70);
    for (int s = 1; s <= 4; ++s) {
      memset(buffer, 0xEE, sizeof buffer);
      ASSERT_EQ(readBlock(8, 1, s, buffer), 1) << s;
      EXPECT_EQ(memcmp(buffer, disk.sector(1, s), 256), 0) << s;
    }
  }
}

// A burst of noise on the cable over the buffer channel's open and the first reads: the PC
// misreads DATA, bytes break off, and what reaches the drive of them closes channels or never
// opens one. Once the burst is over every sector is read within the import's attempts. The
// seeds are ones whose burst left every later read of the drive bad before the channel was
// restored after a bad read, on either drive.
TEST(BlockRead, ABurstOfLinkErrorsLeavesTheSectorsAfterItReadable) {
  const d64::Builder disk = randomDisk(16);
  constexpr double kBurstEnds = 5;  // seconds; the link is up after about 2.7
  for (uint64_t seed : {2u, 5u, 7u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    simhost::SimConfig c = configWith(disk);
    c.seed = seed;
    c.flipChance = 0.1;
    c.flipUntil = static_cast<sim::Nanos>(kBurstEnds * 1e9);
    SimFixture f(std::move(c));
    f.startLink();
    openChannel(8, 8, "#");
    uint8_t buffer[256];
    int t = 1, s = 0;
    while (f.pc().seconds() < kBurstEnds) {
      readBlock(8, t, s, buffer);
      ++s;
    }
    EXPECT_NE(f.console().transcript.find("Error:"), std::string::npos) << "the burst did harm";
    for (int read = 0; read < 10; ++read, ++s) {
      bool good = false;
      for (int attempt = 0; attempt < 3 && !good; ++attempt) {
        memset(buffer, 0xEE, sizeof buffer);
        good = readBlock(8, t, s, buffer) == 1;
      }
      ASSERT_TRUE(good) << t << "/" << s << " at " << f.pc().seconds() << " s";
      EXPECT_EQ(memcmp(buffer, disk.sector(t, s), 256), 0) << t << "/" << s;
    }
  }
}
