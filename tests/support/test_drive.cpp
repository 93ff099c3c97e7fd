/*
 * Chooses the simulated drive from environment variables and searches for its ROM once per
 * process. The ROM accessors all go through romState(), whose first call does the search, so no
 * setup order is needed. The mode and surface variables are read again on each call.
 */
#include "test_drive.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/drive/drive.h"

namespace {

const char* kHowToGetRom =
    "no 1541 drive ROM: set RIVLANE_DRIVE_ROM to a 16,384-byte 1541 DOS 2.6 ROM file (CRC32 "
    "57224CDE), or put it at ~/.cache/rivlane/dos1541.bin (README: the drive's own firmware)";

struct RomState {
  bool loaded = false;
  std::string path;
  std::vector<uint8_t> bytes;
  bool present = false;
};

RomState& romState() {
  static RomState state;
  if (state.loaded) return state;
  // Set before the search, so a failed one is remembered too and not repeated.
  state.loaded = true;
  // A non-empty variable wins outright: if its file fails to load, the home directory is not
  // tried.
  if (const char* env = std::getenv("RIVLANE_DRIVE_ROM"); env && *env) {
    state.path = env;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state.path = std::string(home) + "/.cache/rivlane/dos1541.bin";
  }
  std::string reason;
  state.present = !state.path.empty() && sim::loadDriveRom(state.path, &state.bytes, &reason);
  return state;
}

// In the ROM run without a ROM, every test is skipped with the way to get one.
class RomEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (testingRomDrive() && !romState().present) GTEST_SKIP() << kHowToGetRom;
  }
};

// Registered during static initialization, before the tests run; GoogleTest owns and deletes the
// object.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RomEnvironment);

}  // namespace

bool testingRomDrive() {
  const char* kind = std::getenv("RIVLANE_TEST_DRIVE");
  return kind && std::string(kind) == "rom";
}

const std::vector<uint8_t>* availableDriveRom() {
  return romState().present ? &romState().bytes : nullptr;
}

std::string availableDriveRomPath() {
  return romState().present ? romState().path : std::string();
}

const char* driveRomHowTo() {
  return kHowToGetRom;
}

const std::vector<uint8_t>* testDriveRom() {
  return testingRomDrive() ? availableDriveRom() : nullptr;
}

std::string testDriveRomPath() {
  return testDriveRom() ? romState().path : std::string();
}

sim::SurfaceOptions testSurface() {
  sim::SurfaceOptions surface;
  const char* text = std::getenv("RIVLANE_TEST_SURFACE");
  if (!text || !*text) return surface;
  unsigned long long seed = 0;
  // Fields left out keep these defaults: "7,310" gives seed 7 and 310 rpm with the default wobble.
  double rpm = surface.rpm, wobble = surface.wobble;
  const int fields = std::sscanf(text, "%llu,%lf,%lf", &seed, &rpm, &wobble);
  if (fields < 1) {
    ADD_FAILURE() << "RIVLANE_TEST_SURFACE is SEED[,RPM[,WOBBLE]], not " << text;
    return surface;
  }
  return {seed, rpm, wobble};
}

std::vector<std::string> testDriveArgs() {
  if (!testDriveRom()) return {};
  const sim::SurfaceOptions s = testSurface();
  // std::to_string writes six decimals, so a wobble of 0.0000001 would be passed as 0.000000.
  return {"--rom", romState().path,       "--seed",   std::to_string(s.seed),
          "--rpm", std::to_string(s.rpm), "--wobble", std::to_string(s.wobble)};
}
