// The disk reader: [I] with the drive reading the disk itself, against disks built apart from the
// drive's code, at several angles and speeds of the disk, on damaged disks against what the
// normal mode records, and on a PC that pauses and a port whose lines flip.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "fake_platform.h"
#include "sim_fixture.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

constexpr size_t kImageBytes = 174848;
constexpr size_t kImageWithErrors = 175531;

d64::Builder randomDisk(uint32_t seed) {
  d64::Builder disk("WARP", "WP");
  disk.addFile("SOMETHING", d64::kClosed | d64::kPrg, std::vector<uint8_t>(254 * 30, 0x5A));
  disk.fillFreeRandom(seed);
  return disk;
}

std::string image(const d64::Builder& disk) {
  const std::vector<uint8_t> bytes = disk.image(false);
  return std::string(bytes.begin(), bytes.end());
}

// One import of disk.d64 with `keys`, on the drive under test with `extra` options.
SimRun importWith(const d64::Builder& disk, const std::string& keys,
                  std::vector<std::string> extra = {}) {
  std::string reason;
  EXPECT_TRUE(disk.save("disk.d64", &reason)) << reason;
  std::vector<std::string> args = {"--disk", "disk.d64", "--keys", keys};
  args.insert(args.end(), extra.begin(), extra.end());
  return runSim(args);
}

std::string statusBytes(const std::string& image) {
  return image.size() == kImageWithErrors ? image.substr(kImageBytes) : std::string(683, '\x01');
}

#define SKIP_WITHOUT_SURFACE()                                                               \
  do {                                                                                       \
    if (!testingRomDrive()) GTEST_SKIP() << "the DOS model's board has no disk surface yet"; \
  } while (0)

// Each track's sectors come in whatever order they pass the head, so the angles of the tracks,
// the speed of the disk and its wobble change everything the reader does: the image must not.
struct Turning {
  const char* name;
  std::vector<std::string> options;
};

class WarpTurning : public ::testing::TestWithParam<Turning> {};

TEST_P(WarpTurning, CopiesTheDiskExactly) {
  TempDir dir;
  const d64::Builder disk = randomDisk(23);
  SimRun run = importWith(disk, "IWARP{CR}{CR}X", GetParam().options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Transfer finished. Press a key."), std::string::npos) << run.out;
  EXPECT_TRUE(readWholeFile("WARP.D64") == image(disk));
}

INSTANTIATE_TEST_SUITE_P(Seeds, WarpTurning,
                         ::testing::Values(Turning{"seed0", {"--reader", "warp", "--seed", "0"}},
                                           Turning{"seed7", {"--reader", "warp", "--seed", "7"}},
                                           Turning{"seed1234fast",
                                                   {"--reader", "warp", "--seed", "1234", "--rpm",
                                                    "306", "--wobble", "2"}},
                                           Turning{"seed99slow",
                                                   {"--reader", "warp", "--seed", "99", "--rpm",
                                                    "294", "--wobble", "3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged disks: every code the surface carries, on headers and data blocks, at the first, a
// middle and the last sector of tracks in different zones. The reader leaves every sector that did
// not read cleanly to the DOS's own read, so the status bytes are those [F] records, and every
// other sector is the disk's.
struct Damage {
  const char* name;
  uint32_t seed;
  std::vector<std::array<int, 3>> errors;  // track, sector, code
};

class WarpDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(WarpDamage, RecordsWhatTheNormalModeRecords) {
  TempDir dir;
  d64::Builder disk = randomDisk(GetParam().seed);
  for (const auto& e : GetParam().errors) {
    disk.setErrorCode(e[0], e[1], static_cast<uint8_t>(e[2]));
  }
  const std::string seed = std::to_string(GetParam().seed);
  SimRun warp = importWith(disk, "IWARP{CR}{CR}X", {"--reader", "warp", "--seed", seed});
  ASSERT_EQ(warp.exitCode, 0) << warp.err;
  SimRun normal = importWith(disk, "FNORMAL{CR}{CR}X", {"--seed", seed});
  ASSERT_EQ(normal.exitCode, 0) << normal.err;
  const std::string byWarp = readWholeFile("WARP.D64");
  const std::string byNormal = readWholeFile("NORMAL.D64");
  ASSERT_EQ(byWarp.size(), kImageWithErrors);
  EXPECT_EQ(statusBytes(byWarp), statusBytes(byNormal));
  const std::string original = image(disk);
  for (int i = 0; i < 683; ++i) {
    if (statusBytes(byWarp)[static_cast<size_t>(i)] != 1) continue;
    EXPECT_EQ(byWarp.substr(static_cast<size_t>(i) * 256, 256),
              original.substr(static_cast<size_t>(i) * 256, 256))
        << "sector index " << i;
  }
  for (const auto& e : GetParam().errors) {
    EXPECT_NE(statusBytes(byWarp)[static_cast<size_t>(d64::sectorIndex(e[0], e[1]))], 1)
        << e[0] << "/" << e[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WarpDamage,
    ::testing::Values(Damage{"headers", 3, {{3, 0, 0x09}, {20, 12, 0x0B}, {31, 16, 0x02}}},
                      Damage{"syncs", 5, {{7, 20, 0x03}, {25, 9, 0x09}, {20, 0, 0x0B}}},
                      Damage{"data", 9, {{5, 10, 0x04}, {12, 0, 0x05}, {35, 16, 0x06}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The noise of a PC and its port: pauses that nothing holds off, long jitter, a slow port, flipped
// reads, the slowest PC. The reader's frames are paced, so a pause only makes a step longer;
// frames lost on the link are asked for again: every image is the disk's, and with a disk that
// has no fault, no sector is left to the DOS's own read.
TEST(Warp, NoiseOfThePcLeavesTheImageExact) {
  const struct {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {
      {"SMI 200 us every 5 ms", {"--smi", "200/5"}},
      {"SMI 50 us every 2 ms", {"--smi", "50/2"}},
      {"20 us of jitter", {"--jitter", "20000"}},
      {"a port of 5 us", {"--port-ns", "5000"}},
      {"one read in 200 flipped", {"--fault", "flip-chance=0.005"}},
      {"a 286", {"--pc", "286"}},
      // Long enough for the drive's motor to time out between two tracks' runs: the next run
      // has the DOS start it again with a seek job.
      {"5 s every 20 s", {"--smi", "5000000/20000/periodic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const d64::Builder disk = randomDisk(31);
    std::vector<std::string> options = {"--reader", "warp"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    SimRun run = importWith(disk, "IWARP{CR}{CR}X", options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(readWholeFile("WARP.D64") == image(disk));
    EXPECT_EQ(run.out.find("Reloading bad sectors."), std::string::npos);
  }
}

// The drive switched off in the middle: the import ends by itself, says how much the image
// holds, and leaves a whole image whose sectors not read are zeros marked so.
TEST(Warp, ADriveThatGoesAwayEndsTheImport) {
  TempDir dir;
  const d64::Builder disk = randomDisk(36);
  SimRun run = importWith(disk, "IWARP{CR}{CR}X",
                          {"--reader", "warp", "--fault", "vanish-at=15", "--log", "run.log"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string got = readWholeFile("WARP.D64");
  ASSERT_EQ(got.size(), kImageWithErrors);
  const std::string original = image(disk);
  int held = 0;
  for (int i = 0; i < 683; ++i) {
    const auto at = static_cast<size_t>(i);
    const bool good = got[kImageBytes + at] == 1;
    held += got[kImageBytes + at] != 0x0F;
    EXPECT_TRUE(got.substr(at * 256, 256) ==
                (good ? original.substr(at * 256, 256) : std::string(256, '\0')))
        << "sector index " << i;
  }
  EXPECT_GT(held, 21);
  EXPECT_LT(held, 683);
  EXPECT_NE(run.out.find("Drive not answering ! The image file is incomplete: " +
                         std::to_string(held) + " of 683 sectors."),
            std::string::npos)
      << run.out;
  EXPECT_LT(readLog("run.log").back().at, 15.0 + 60.0) << "virtual seconds to the end of the run";
}

}  // namespace
