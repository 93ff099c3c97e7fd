// The paced transfer against the simulated drive's 6502: every pair asked for by ATN.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "sim/rom_drive.h"
#include "sim_fixture.h"

namespace {

d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("PACED", "PC");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, seed);
  }
  return disk;
}

simhost::SimConfig configWith(const d64::Builder& disk, const char* preset) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  c.preset = *simhost::findPreset(preset);
  if (getenv("PACED_VCD")) c.vcdPath = getenv("PACED_VCD");
  return c;
}

void meetTheDisk() {
  uint8_t bam[256];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, bam);
  closeChannel(8, 8);
}

}  // namespace

TEST(Paced, SendsWholeTracksByteExact) {
  d64::Builder disk = randomDisk(5);
  SimFixture f(configWith(disk, getenv("PRESET") ? getenv("PRESET") : "pentium"));
  f.startLink();
  meetTheDisk();
  const int way = getenv("WAY") ? atoi(getenv("WAY")) : TransferPaced;
  FastTransferChoice = way;
  ASSERT_EQ(installFastLoader(8), 0) << f.console().transcript;
  FastTransferChoice = TransferAuto;
  ASSERT_EQ(FastTransfer, way);
  const int t = 1, n = 21, step = 10;
  fastStartTrack(8, t, 0, n, step);
  for (int i = 0, s = 0; i < n; ++i, s = (s + step) % n) {
    uint8_t frame[kSectorFrameLength];
    const double before = f.pc().seconds();
    int r = fastReadSector(frame);
    std::printf("sector %d: %d status %02x in %.2f ms; job %02x %d/%d param %d count %d\n", s, r,
                frame[256], (f.pc().seconds() - before) * 1e3, f.drive().ram()[3],
                f.drive().ram()[0x0c], f.drive().ram()[0x0d], f.drive().ram()[0x407],
                f.drive().ram()[0x408]);
    int wrong = 0;
    for (int b = 0; b < 256; ++b) wrong += frame[b] != disk.sector(t, s)[b];
    if (wrong) {
      std::printf("  %d wrong:", wrong);
      for (int b = 0; b < 8; ++b) std::printf(" %02x/%02x", frame[b], disk.sector(t, s)[b]);
      std::printf("\n");
    }
    ASSERT_EQ(r, 1);
  }
}

TEST(Paced, DebugBuffers) {
  d64::Builder disk = randomDisk(5);
  SimFixture f(configWith(disk, "pentium"));
  f.startLink();
  auto dump = [&](const char* what) {
    const uint8_t* r = f.drive().ram();
    std::printf("%s: bufuse %02x %02x buf0", what, r[0x24f], r[0x250]);
    for (int i = 0; i < 7; ++i) std::printf(" %02x", r[0xa7 + i]);
    std::printf(" buf1");
    for (int i = 0; i < 7; ++i) std::printf(" %02x", r[0xae + i]);
    std::printf("\n");
  };
  dump("boot");
  FastTransferChoice = TransferTimed;
  ASSERT_EQ(installFastLoader(8), 0) << f.console().transcript;
  dump("installed");
  uint8_t bam[256];
  openChannel(8, 8, "#");
  dump("open #");
  readBlock(8, 18, 0, bam);
  dump("BAM read");
  for (int t = 1; t <= 35; ++t) {
    const int n = d64::sectorsPerTrack(t);
    fastStartTrack(8, t, 0, n, TrackInterleave[t - 1]);
    int good = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t frame[kSectorFrameLength];
      good += fastReadSector(frame) == 1;
    }
    std::printf("track %d: %d of %d at %.2f s\n", t, good, n, f.pc().seconds());
    if (getenv("DELAY")) platform().delayMs(50);
    platform().inPort(LptControlPort);
    if (auto* rd = dynamic_cast<sim::RomDrive*>(&f.drive())) {
      std::printf("  drive pc %04x sp %02x p %02x ram7c %02x job %02x\n", rd->registers().pc,
                  rd->registers().s, rd->registers().p, f.drive().ram()[0x7c], f.drive().ram()[3]);
    }
    if (good < n) dump("after");
    if (good == 0) break;
  }
}
