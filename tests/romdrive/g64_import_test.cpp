// A G64 in the drive: the drive's own DOS reads its tracks as they stand, and a G64 made from a
// D64 (by d64build, apart from the drive's code) imports to the same image as that D64, through
// the DOS's block reads and through the fast loader.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

int sectors(int track) {
  return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

TEST(RomG64, ImportsToTheImageOfTheD64ItWasMadeFrom) {
  const std::string rom = availableDriveRomPath();
  if (rom.empty()) GTEST_SKIP() << driveRomHowTo();
  TempDir dir;
  const SimRun built =
      runProgram("d64build", {"disk.d64", "--name", "FROM G64", "--id", "GS", "--file",
                              "DATA,PRG,40", "--random", "11", "--g64", "disk.g64"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const std::string d64 = readWholeFile("disk.d64");
  ASSERT_EQ(d64.size(), 174848u);
  for (const char* keys : {"IFAST{CR}{CR}X", "ANORMAL{CR}{CR}X"}) {
    SCOPED_TRACE(keys);
    const SimRun run =
        runProgram("rivlane-sim", {"--rom", rom, "--disk", "disk.g64", "--keys", keys});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("Error:"), std::string::npos);
  }
  EXPECT_TRUE(readWholeFile("FAST.D64") == d64) << "every sector";
  // [A] copies the sectors the BAM marks allocated and the whole directory track, and leaves the
  // others zero.
  const std::string normal = readWholeFile("NORMAL.D64");
  ASSERT_EQ(normal.size(), d64.size());
  const std::string bam = d64.substr(357 * 256, 256);
  int copied = 0;
  for (int t = 1, index = 0; t <= 35; ++t) {
    for (int s = 0; s < sectors(t); ++s, ++index) {
      const bool free = (static_cast<uint8_t>(bam[4 * t + 1 + s / 8]) >> (s % 8)) & 1;
      const bool copy = !free || t == 18;
      const std::string want = copy ? d64.substr(256 * index, 256) : std::string(256, '\0');
      EXPECT_TRUE(normal.substr(256 * index, 256) == want) << t << "/" << s;
      copied += !free;
    }
  }
  EXPECT_GT(copied, 40);
}

// The DOS model has no surface to turn a G64 on.
TEST(RomG64, TheDosModelRefusesOne) {
  TempDir dir;
  ASSERT_EQ(runProgram("d64build", {"disk.d64", "--g64", "disk.g64"}).exitCode, 0);
  const SimRun run = runProgram("rivlane-sim", {"--disk", "disk.g64", "--keys", "X"});
  EXPECT_EQ(run.exitCode, 64);
  EXPECT_NE(run.err.find("need --rom"), std::string::npos) << run.err;
}

}  // namespace
