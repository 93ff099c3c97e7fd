// High-speed imports in this process against the simulated drive: a clean cable on slow and
// fast PCs, a noisy cable, and a drive switched off in the middle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

constexpr size_t kSectorBytes = 174848;

d64::Builder errorDisk() {
  d64::Builder disk("IMPORT", "IM");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, 41);
  }
  disk.setErrorCode(5, 3, 0x05);   // data checksum: the bad data comes with it
  disk.setErrorCode(20, 1, 0x09);  // header checksum
  return disk;
}

simhost::SimConfig configWith(const d64::Builder& disk, const char* preset) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  EXPECT_TRUE(c.disk.load(disk.image(), &reason)) << reason;
  c.preset = *simhost::findPreset(preset);
  return c;
}

std::string importFast(SimFixture& f) {
  f.startLink();
  f.console().words = {"FAST"};
  f.console().keys.push_back(' ');  // for the closing message
  importDisk(kDeviceNumber, FullHighSpeed);
  return readWholeFile("FAST.D64");
}

// Every sector that the error info calls good holds the disk's bytes; returns how many are good.
int checkGoodSectors(const std::string& image, const d64::Builder& disk) {
  int good = 0;
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      size_t index = sectorIndex(t, s);
      if (image.size() <= kSectorBytes + index) {
        ADD_FAILURE() << "no error info for " << t << "/" << s;
        continue;
      }
      if (static_cast<uint8_t>(image[kSectorBytes + index]) != 0x01) continue;
      EXPECT_EQ(memcmp(image.data() + index * 256, disk.sector(t, s), 256), 0)
          << t << "/" << s << " is called good but its bytes differ";
      ++good;
    }
  }
  return good;
}

// An 8088 PC is too coarse to sample the drive's pair states and is left out.
TEST(SimImport, HighSpeedImageIsExactOnSlowAndFastPcs) {
  const d64::Builder disk = errorDisk();
  const std::vector<uint8_t> want = disk.image();
  for (const char* preset : {"286", "386", "486", "pentium", "modern"}) {
    TempDir dir;
    SimFixture f(configWith(disk, preset));
    std::string image = importFast(f);
    ASSERT_EQ(image.size(), want.size()) << preset;
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
        if (t == 20 && s == 1) continue;  // unreadable: the drive's buffer keeps older bytes
        size_t at = sectorIndex(t, s) * 256;
        ASSERT_EQ(memcmp(image.data() + at, want.data() + at, 256), 0)
            << preset << " " << t << "/" << s;
      }
    }
    std::string status(want.begin() + kSectorBytes, want.end());
    {
      // The drive cannot find the header whose checksum is wrong (20), unless it met that
      // header first (27).
      const size_t at = sectorIndex(20, 1);
      EXPECT_TRUE(image[kSectorBytes + at] == 0x02 || image[kSectorBytes + at] == 0x09);
      status[at] = image[kSectorBytes + at];
    }
    EXPECT_EQ(image.substr(kSectorBytes), status) << preset;
    EXPECT_EQ(f.console().transcript.find("Error:"), std::string::npos) << preset;
    EXPECT_TRUE(f.pc().faults().empty()) << preset;
  }
}

TEST(SimImport, ANoisyCableNeverGetsABadSectorCalledGood) {
  const d64::Builder disk = errorDisk();
  for (uint64_t every : {50000u, 5000u}) {
    TempDir dir;
    simhost::SimConfig c = configWith(disk, "pentium");
    c.flipEvery = every;
    SimFixture f(std::move(c));
    std::string image = importFast(f);
    ASSERT_EQ(image.size(), kSectorBytes + 683) << every;
    int good = checkGoodSectors(image, disk);
    EXPECT_GT(good, 600) << every << ": damaged transfers are fetched again";
    EXPECT_NE(static_cast<uint8_t>(image[kSectorBytes + sectorIndex(20, 1)]), 0x01) << every;
    // A glitch never puts the PC and the drive out of step: the bus carries on without errors.
    EXPECT_EQ(f.console().transcript.find("Error:"), std::string::npos) << every;
    EXPECT_NE(f.console().transcript.find("Reloading bad sectors."), std::string::npos) << every;
  }
}

// The drive is switched off in the middle of the import: the import ends by itself soon after,
// with whole tracks and the error info of each sector written, and says why. The image is a whole
// one all the same, the sectors it never came to zeros marked as not read.
TEST(SimImport, ADriveSwitchedOffMidwayEndsTheImportWithinAMinute) {
  const d64::Builder disk = errorDisk();
  TempDir dir;
  simhost::SimConfig c = configWith(disk, "pentium");
  c.faults.vanishAt = 20 * sim::kSecond;  // a whole import takes about 80 s
  SimFixture f(std::move(c));
  std::string image = importFast(f);
  const double ended = f.pc().seconds();
  ASSERT_EQ(image.size(), kSectorBytes + 683);
  int good = 0, lost = 0, lastHeld = -1;
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      const int i = sectorIndex(t, s);
      uint8_t status = static_cast<uint8_t>(image[kSectorBytes + i]);
      if (status == 0x01) {
        EXPECT_EQ(memcmp(image.data() + i * 256, disk.sector(t, s), 256), 0) << t << "/" << s;
        ++good;
      }
      if (status == 0x0F) {
        ++lost;
      } else {
        lastHeld = i;
      }
    }
  }
  EXPECT_GT(good, 21) << f.console().transcript.substr(0, 3000);
  EXPECT_GT(lost, 0);
  ASSERT_LT(lastHeld, 682);
  // The tracks the import never came to: zeros.
  const size_t from = (lastHeld + 1) * 256;
  EXPECT_EQ(image.substr(from, kSectorBytes - from), std::string(kSectorBytes - from, '\0'));
  const std::string held = std::to_string(683 - lost);
  EXPECT_NE(f.console().transcript.find("Drive not answering ! Image incomplete: " + held +
                                        " of 683 sectors. Press a key."),
            std::string::npos);
  EXPECT_NE(f.console().transcript.find(
                "Drive not answering ! The image file is incomplete: " + held + " of 683 sectors."),
            std::string::npos);
  EXPECT_LT(ended, 20.0 + 60.0) << "virtual seconds";
  EXPECT_TRUE(f.pc().faults().empty());
}

}  // namespace
