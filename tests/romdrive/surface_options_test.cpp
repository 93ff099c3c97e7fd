// rivlane-sim's options for the disk surface: --seed, --rpm and --wobble shape the board's
// turning disk on either drive, a run repeats exactly for a seed, and what they cannot do is
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

TEST(SurfaceOptions, RefusedWhenBadOrWithoutASurface) {
  TempDir dir;
  const std::string rom = availableDriveRomPath().empty() ? "rom.bin" : availableDriveRomPath();
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--seed", "x"}, "bad seed"},
      {{"--seed", "-1"}, "bad seed"},
      {{"--seed", "99999999999999999999999"}, "bad seed"},
      {{"--rpm", "fast"}, "bad rpm"},
      {{"--wobble", "-1"}, "bad wobble"},
      {{"--seed", "3"}, ""},  // both drives turn the board's surface
      {{"--rpm", "300"}, ""},
      {{"--wobble", "0.5"}, ""},
      {{"--rpm", "249"}, "--rpm must be 250-350"},
      {{"--rom", rom, "--rpm", "249"}, "--rpm must be 250-350"},
      {{"--rom", rom, "--rpm", "351"}, "--rpm must be 250-350"},
      {{"--rom", rom, "--wobble", "30.1"}, "at most a tenth"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--keys", "X"});
    const SimRun run = runProgram("rivlane-sim", args);
    SCOPED_TRACE(args.front() + " " + args[1]);
    if (*c.says == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      continue;
    }
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  const SimRun help = runProgram("rivlane-sim", {"--help"});
  for (const char* option : {"--seed N", "--rpm R", "--wobble W"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// The same seed and speed give the same run to the nanosecond; another seed puts the sectors
// elsewhere, and the same listing takes another time.
TEST(SurfaceOptions, ARunRepeatsForItsSeed) {
  const std::string rom = availableDriveRomPath();
  if (rom.empty()) GTEST_SKIP() << driveRomHowTo();
  TempDir dir;
  auto listing = [&](const char* seed) {
    const SimRun run =
        runProgram("rivlane-sim", {"--rom", rom, "--seed", seed, "--rpm", "299.2", "--wobble",
                                   "1.5", "--log", "run.log", "--keys", "D{CR}X"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("BLOCKS FREE."), std::string::npos);
    return run.out + readWholeFile("run.log");
  };
  const std::string first = listing("17");
  EXPECT_EQ(listing("17"), first);
  EXPECT_NE(listing("18"), first);
}

// The DOS model turns the board's disk too: its sectors come by where the seed and the speed put
// them, so a listing repeats to the nanosecond for its seed and takes another time for another
// seed or speed, while what it lists stays the same.
TEST(SurfaceOptions, TheDosModelsTimingFollowsTheSeedAndSpeed) {
  TempDir dir;
  auto listing = [&](std::vector<std::string> surface) {
    surface.insert(surface.end(), {"--log", "run.log", "--keys", "D{CR}X"});
    const SimRun run = runProgram("rivlane-sim", surface);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("BLOCKS FREE."), std::string::npos);
    return std::make_pair(run.out, readWholeFile("run.log"));
  };
  const auto first = listing({"--seed", "17"});
  EXPECT_EQ(listing({"--seed", "17"}), first);
  for (const std::vector<std::string>& other : {std::vector<std::string>{"--seed", "18"},
                                                {},
                                                {"--seed", "17", "--rpm", "290"},
                                                {"--seed", "17", "--wobble", "2"}}) {
    SCOPED_TRACE(other.empty() ? "seed 0" : other.back());
    const auto run = listing(other);
    EXPECT_EQ(run.first, first.first) << "the same disk, the same listing";
    EXPECT_NE(run.second, first.second) << "its times";
  }
}

}  // namespace
