// The drive with a second device (a listener only, as a printer is) beside it on the bus, and
// the program's check that the drive is alone there, against the simulated drive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "link/link.h"
#include "sim_fixture.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

std::string hex(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

simhost::SimConfig withBusDevice(int number) {
  simhost::SimConfig c = defaultSimConfig();
  c.busDevice = number;
  return c;
}

// The command bytes of a scan from 4 up to `last`, skipping `skip`: each LISTEN under an ATN of
// its own, the command channel's secondary when something still holds DATA after the LISTEN
// (`held` says for which numbers), and an UNLISTEN.
std::string scanBytes(int skip, int last, const std::function<bool(int)>& held) {
  std::string text;
  for (int n = 4; n <= last; ++n) {
    if (n == skip) continue;
    if (!text.empty()) text += ' ';
    text += "[" + hex(0x20 + n) + "]" + (held(n) ? " [6F]" : "") + " [3F]";
  }
  return text;
}

d64::Builder twoFiles() {
  d64::Builder disk("ALONE", "A1");
  EXPECT_TRUE(disk.addFile("FIRST", d64::kClosed | d64::kPrg, std::vector<uint8_t>(600, 0x11)));
  EXPECT_TRUE(disk.addFile("SECOND", d64::kClosed | d64::kSeq, std::vector<uint8_t>(90, 0x22)));
  return disk;
}

simhost::SimConfig withDisk(const d64::Builder& disk, int busDevice) {
  simhost::SimConfig config = withBusDevice(busDevice);
  std::string reason;
  EXPECT_TRUE(config.disk.load(disk.image(), &reason)) << reason;
  return config;
}

std::string listing(SimFixture& f) {
  f.console().keys.push_back(' ');
  const size_t from = f.console().transcript.size();
  showDirectory(8, nullptr);
  return f.console().transcript.substr(from);
}

std::string blockRead(int track, int sector, uint8_t* block) {
  const int good = readBlock(8, track, sector, block);
  return "block read " + std::to_string(track) + "/" + std::to_string(sector) + ": " +
         std::to_string(good) + " status " + std::to_string(BlockReadStatus);
}

// What a directory listing, a disk command (a rename of FIRST), the listing after it and block
// reads of the BAM and of the first directory sector give, in the order they ran; the two blocks
// are left in `bam` and `directory`.
std::string session(SimFixture& f, uint8_t* bam, uint8_t* directory) {
  std::string result = listing(f);
  f.console().words.push_back("R:RENAMED=FIRST");
  sendDiskCommand(8);
  result += " | " + listing(f);
  openChannel(8, 8, "#");
  result += " | " + blockRead(18, 0, bam);
  result += " | " + blockRead(18, 1, directory);
  closeChannel(8, 8);
  closeChannel(8, 15);
  return result + " | " + std::string(reinterpret_cast<const char*>(bam), 256) +
         std::string(reinterpret_cast<const char*>(directory), 256);
}

bool contains(const uint8_t* block, const std::string& text) {
  return std::string(reinterpret_cast<const char*>(block), 256).find(text) != std::string::npos;
}

}  // namespace

// The PC takes the quickest listener's acknowledge for every listener's; a second device that
// acknowledges at once must not make the PC hurry past the drive's own acknowledge. The drive
// gives the same listing, takes the same command and reads the same blocks with a device beside
// it as alone, and the device, never addressed, hears only the command bytes.
TEST(OtherDevice, TheDriveWorksWithASecondDeviceAsAlone) {
  const d64::Builder disk = twoFiles();
  std::string alone;
  for (const int busDevice : {0, 9}) {
    SCOPED_TRACE(busDevice ? "a device at 9" : "the drive alone");
    SimFixture f(withDisk(disk, busDevice));
    f.startLink();
    uint8_t bam[256], directory[256];
    const std::string result = session(f, bam, directory);
    EXPECT_EQ(result.find("Error:"), std::string::npos) << result;
    const size_t renamed = result.find(" | ");
    ASSERT_NE(renamed, std::string::npos);
    EXPECT_NE(result.find("\"FIRST\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"SECOND\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"RENAMED\"", renamed), std::string::npos) << result;
    EXPECT_EQ(result.find("\"FIRST\"", renamed), std::string::npos) << result;
    EXPECT_NE(result.find("block read 18/0: 1 status 0"), std::string::npos) << result;
    EXPECT_NE(result.find("block read 18/1: 1 status 0"), std::string::npos) << result;
    EXPECT_EQ(std::memcmp(bam, disk.sector(18, 0), 256), 0);
    EXPECT_TRUE(contains(directory, "RENAMED"));
    if (busDevice == 0) alone = result;
    EXPECT_EQ(result, alone);
    if (sim::ListenerDevice* device = f.pc().busDevice()) {
      EXPECT_FALSE(device->listening());
      ASSERT_FALSE(device->heard().empty());
      for (const sim::ListenerDevice::Heard& h : device->heard()) EXPECT_TRUE(h.underAtn);
    }
  }
}

TEST(OtherDevice, TheScanFindsTheLowestListenerOtherThanTheDriveAndPrintsNothing) {
  struct Case {
    const char* what;
    bool drive;
    int busDevice;  // 0: none
    int skip;       // the number passed to the scan
    int lastTried;  // the last number the scan addresses; 0: none
    int found;
  };
  const Case cases[] = {
      {"the drive alone", true, 0, 8, 30, 0},
      {"a device at the lowest number", true, 4, 8, 4, 4},
      {"a device next to the drive", true, 9, 8, 9, 9},
      {"a device at the highest number", true, 30, 8, 30, 30},
      {"a device alone", false, 12, 8, 12, 12},
      {"a device at the number skipped", false, 9, 9, 30, 0},
      {"nothing on the bus: nobody answers ATN", false, 0, 8, 0, 0},
      // The simulated 1541 stands for a second one: named by its command channel, it holds
      // DATA as a listener, where after a LISTEN alone its own DOS lets go.
      {"a 1541 at a number not skipped", true, 0, 9, 8, 8},
      {"a device below a 1541 not skipped", true, 5, 9, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simhost::SimConfig config = withBusDevice(c.busDevice);
    config.drive = c.drive;
    SimFixture f(std::move(config));
    f.startLink();
    BusDecoder bus;
    bus.attach(f.pc().bus());
    const std::string printed = f.console().transcript;
    ErrorFlag = 7;  // whatever came before stays
    DriveUnresponsive = false;
    const double start = f.pc().seconds();
    EXPECT_EQ(otherDeviceAnswering(c.skip), c.found);
    EXPECT_LT(f.pc().seconds() - start, 0.4) << "virtual seconds";
    EXPECT_EQ(f.console().transcript, printed);
    EXPECT_EQ(ErrorFlag, 7);
    EXPECT_FALSE(DriveUnresponsive);
    // A 1541's own DOS lets go of DATA under ATN once a LISTEN has named another number; the
    // DOS model, as the listener device does, holds it until the next byte.
    const bool modelDrive = c.drive && !testingRomDrive();
    const auto held = [&](int n) { return c.busDevice != 0 || modelDrive || (c.drive && n == 8); };
    EXPECT_EQ(bus.text(), c.lastTried ? scanBytes(c.skip, c.lastTried, held) : "");
    EXPECT_EQ(f.pc().bus().pcPulls(), 0);
    platform().delayMs(2);
    EXPECT_EQ(f.pc().bus().pulled(), 0) << "every line let go";
    if (sim::ListenerDevice* device = f.pc().busDevice()) {
      EXPECT_FALSE(device->listening());
    }
    EXPECT_TRUE(f.pc().faults().empty());
  }
}

// The drive goes on as if no scan had been: the same status, listings, command and block reads
// (through its command channel) as without the scan, also after a scan that named its command
// channel, which leaves it no command to carry out.
TEST(OtherDevice, TheDriveWorksAfterTheScanAsWithoutIt) {
  const d64::Builder disk = twoFiles();
  const struct {
    const char* what;
    int skip;  // the number passed to the scan; 0: no scan
    int found;
  } cases[] = {
      {"without a scan", 0, 0},
      {"after a scan past the drive", 8, 0},
      {"after a scan that named the drive's command channel", 9, 8},
  };
  std::string withoutScan;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimFixture f(withDisk(disk, 0));
    f.startLink();
    if (c.skip) {
      EXPECT_EQ(otherDeviceAnswering(c.skip), c.found);
    }
    std::string result = "status ";
    busTalk(8, CommandChannel);
    for (int b; (b = receiveByte()) >= 0;) {
      result += static_cast<char>(b);
      if (EoiFlag) break;
    }
    busUntalk();
    uint8_t bam[256], directory[256];
    result += " | " + session(f, bam, directory);
    EXPECT_EQ(std::memcmp(bam, disk.sector(18, 0), 256), 0);
    EXPECT_TRUE(contains(directory, "RENAMED"));
    EXPECT_NE(result.find("status 73,"), std::string::npos) << result;
    EXPECT_NE(result.find("block read 18/0: 1 status 0"), std::string::npos) << result;
    EXPECT_EQ(result.find("Error:"), std::string::npos) << result;
    if (!c.skip) withoutScan = result;
    EXPECT_EQ(result, withoutScan);
  }
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// rivlane-sim takes the second device's number from 4 to 30, the drive's own excepted. Without
// a drive, the device shows itself by taking every byte under ATN: only the command's data byte
// then finds nobody listening at 8.
TEST(OtherDevice, TheHarnessPutsADeviceOnTheBusAtTheNumberGiven) {
  TempDir dir;
  const SimRun nobody = runSim({"--no-drive", "--keys", "CI{CR}X"});
  ASSERT_EQ(nobody.exitCode, 0) << nobody.err;
  EXPECT_GT(countOf(nobody.out, "SD01"), 1) << nobody.out;
  for (const char* number : {"4", "9", "30"}) {
    SimRun run = runSim({"--no-drive", "--bus-device", number, "--keys", "CI{CR}X"});
    EXPECT_EQ(run.exitCode, 0) << number << ": " << run.err;
    EXPECT_EQ(countOf(run.out, "Error:"), 1) << number << ": " << run.out;
    EXPECT_EQ(countOf(run.out, "SD01"), 1) << number << ": " << run.out;
  }
  for (const char* number : {"3", "8", "31", "0", "-9", "9x", "x", ""}) {
    SimRun run = runSim({"--bus-device", number, "--keys", "X"});
    EXPECT_EQ(run.exitCode, 64) << "'" << number << "'";
    EXPECT_NE(run.err.find("bad device number"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  SimRun missing = runSim({"--keys", "X", "--bus-device"});
  EXPECT_EQ(missing.exitCode, 64);
}
