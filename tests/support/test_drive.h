// Which simulated drive the end-to-end tests run against. Every test binary that uses the
// simulator runs twice under CTest: against the DOS model, and with RIVLANE_TEST_DRIVE=rom against
// the drive's own DOS ROM. The ROM is never part of the project: it is found through the
// environment variable RIVLANE_DRIVE_ROM or at ~/.cache/rivlane/dos1541.bin; without it the ROM
// run skips every test and says how to get one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/drive/drive.h"

bool testingRomDrive();
// The ROM's bytes wherever it was found, whichever drive is under test; nullptr without one.
const std::vector<uint8_t>* availableDriveRom();
// And its file (empty without one).
std::string availableDriveRomPath();
const char* driveRomHowTo();
// The ROM's bytes, loaded once; nullptr when there is none (or when testing the model).
const std::vector<uint8_t>* testDriveRom();
std::string testDriveRomPath();
// Options for rivlane-sim that select the drive under test (and its surface, below).
std::vector<std::string> testDriveArgs();
// The ROM drive's surface for the tests: RIVLANE_TEST_SURFACE=SEED[,RPM[,WOBBLE]] turns every
// test's disk at that seed and speed (default: seed 0, 300 rpm, no wobble), so that the suite
// can be run under other angles and speeds.
sim::SurfaceOptions testSurface();

// For the few tests whose subject exists only in the DOS model (its fault knobs, its own
// internals).
#define SKIP_ON_ROM_DRIVE(why)                                        \
  do {                                                                \
    if (testingRomDrive()) GTEST_SKIP() << "DOS model only: " << why; \
  } while (0)
