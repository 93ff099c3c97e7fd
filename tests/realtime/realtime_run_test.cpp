// rivlane on this machine's real clock, with its port wired to the simulated drive: the host's
// own timing (calibration, timed sections, polls, the fast receive) against a drive that lives
// in real time, on the DOS model and, when a ROM is at hand, on the drive's own firmware. Each
// run takes a few seconds; the disks are built apart from the drive's code. What real-time noise
// does to the transfers is measured by bench/realtime_bench, not here: these tests ask only that
// what the program calls good is right and that every run ends as it should. A machine held up
// for longer than a bit of the bus lasts (a virtual machine's host busy elsewhere) loses a byte
// now and then; the program reports that as a framing error, and such a run is tried again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

struct Drive {
  const char* name;
  bool rom;
};
const Drive kDrives[] = {{"DOS model", false}, {"the drive's own ROM", true}};

// The rivlane options for a drive, or false when it is the ROM and there is none.
bool driveArgs(const Drive& drive, std::vector<std::string>* args) {
  *args = {"--simulated-drive", "--disk", "disk.d64"};
  if (!drive.rom) return true;
  if (!availableDriveRom()) return false;
  args->push_back("--rom");
  args->push_back(testDriveRomPath());
  return true;
}

SimRun runRivlane(const Drive& drive, const d64::Builder& disk, const std::string& keys) {
  std::string reason;
  EXPECT_TRUE(disk.save("disk.d64", &reason)) << reason;
  std::vector<std::string> args;
  driveArgs(drive, &args);
  args.push_back("--keys");
  args.push_back(keys);
  return runProgram("rivlane", args);
}

// The first of a few runs (each on the disk as built) in which the bus held, that is, in which
// the program reported no bus error; one is expected within the tries.
SimRun runWhileTheBusHolds(const Drive& drive, const d64::Builder& disk, const std::string& keys) {
  constexpr int kTries = 5;
  SimRun run;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    run = runRivlane(drive, disk, keys);
    const size_t error = run.out.find("Error: ");
    if (error == std::string::npos) return run;
    std::printf("[ NOTE     ] %s, run %d: the bus was lost (%s); again\n", drive.name, attempt,
                run.out.substr(error, run.out.find('\n', error) - error).c_str());
  }
  ADD_FAILURE() << drive.name << ": the bus was lost in each of " << kTries << " runs";
  return run;
}

#define FOR_EACH_DRIVE(drive)                                                    \
  for (const Drive& drive : kDrives)                                             \
    if (std::vector<std::string> unused; !driveArgs(drive, &unused)) {           \
      std::printf("[ NOTE     ] %s skipped: %s\n", drive.name, driveRomHowTo()); \
    } else

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

d64::Builder smallDisk() {
  d64::Builder disk("REAL TIME", "RT");
  EXPECT_TRUE(disk.addFile("ALPHA", d64::kClosed | d64::kPrg, bytes(600, 1)));
  EXPECT_TRUE(disk.addFile("BETA", d64::kClosed | d64::kSeq, bytes(254 * 9, 2)));
  EXPECT_TRUE(disk.addFile("GAMMA", d64::kClosed | d64::kLocked | d64::kUsr, bytes(100, 3)));
  disk.fillFreeRandom(12);
  return disk;
}

std::string section(const std::string& out, const std::string& from, const std::string& to) {
  size_t a = out.find(from);
  if (a == std::string::npos) return "<" + from + " not found>";
  a += from.size();
  return out.substr(a, out.find(to, a) - a);
}

// The listing as the drive's DOS lays it out, composed from the disk's own entries.
std::string listing(const std::string& files, int blocksFree) {
  return "\nDirectory:\n\n0 ↕\"REAL TIME       \" RT 2A\n" + files + std::to_string(blocksFree) +
         " BLOCKS FREE.             \n\n\nPress a key...";
}
const std::string kAlpha = "3    \"ALPHA\"            PRG  \n";
const std::string kBeta = "9    \"BETA\"             SEQ  \n";
const std::string kGamma = "1    \"GAMMA\"            USR< \n";

TEST(RealTime, TheDirectoryComesByteExact) {
  TempDir dir;
  d64::Builder disk = smallDisk();
  FOR_EACH_DRIVE(drive) {
    SimRun run = runWhileTheBusHolds(drive, disk, "D{CR}X");
    ASSERT_EQ(run.exitCode, 0) << drive.name << run.err;
    EXPECT_NE(run.out.find("Looking for Kibra connector. O.K."), std::string::npos) << run.out;
    EXPECT_EQ(section(run.out, "Select function: D\n", "\nSelect function:"),
              listing(kAlpha + kBeta + kGamma, disk.blocksFree()))
        << drive.name;
    EXPECT_EQ(run.out.find("Error:"), std::string::npos) << drive.name << run.out;
  }
}

TEST(RealTime, ADiskCommandChangesTheNextListing) {
  TempDir dir;
  d64::Builder disk = smallDisk();
  FOR_EACH_DRIVE(drive) {
    SimRun run = runWhileTheBusHolds(drive, disk, "CS:BETA{CR}D{CR}X");
    ASSERT_EQ(run.exitCode, 0) << drive.name << run.err;
    EXPECT_EQ(section(run.out, "Select function: D\n", "\nSelect function:"),
              listing(kAlpha + kGamma, disk.blocksFree() + 9))
        << drive.name;
    EXPECT_EQ(run.out.find("Error:"), std::string::npos) << drive.name << run.out;
  }
}

// What an import ended early left: a whole image with error info, in which every sector it does
// not call bad is the disk's and those it never came to are marked as not read ($0F). Returns
// the number of sectors it holds.
int checkPartialImage(const std::string& image, const d64::Builder& disk, const char* what) {
  const std::vector<uint8_t> source = disk.image(false);
  EXPECT_EQ(image.size(), d64::kImageSizeWithErrors) << what;
  if (image.size() != d64::kImageSizeWithErrors) return 0;
  int held = 0, calledBad = 0;
  for (size_t i = 0; i < d64::kSectors; ++i) {
    const uint8_t code = static_cast<uint8_t>(image[d64::kImageSize + i]);
    held += code != 0x0F;
    calledBad += code != 0x0F && code != 0x01;
    if (code != 0x01) continue;
    EXPECT_EQ(image.compare(i * 256, 256,
                            std::string(source.begin() + static_cast<long>(i * 256),
                                        source.begin() + static_cast<long>(i * 256 + 256))),
              0)
        << what << ": sector " << i << " called good but wrong";
  }
  std::printf("[ NOTE     ] %s: %d sectors held, %d of them called bad\n", what, held, calledBad);
  return held;
}

// ESC at a wall-clock second: the import ends after the sector (normal mode) or the track (high
// speed) under way, and keeps what it wrote.
TEST(RealTime, ImportsEndedWithEscKeepWhatTheyRead) {
  d64::Builder disk = smallDisk();
  struct Case {
    char mode;
    const char* escAt;  // wall-clock seconds since rivlane started
    int atLeast;        // sectors
  } cases[] = {{'F', "8", 1}, {'I', "12", 21}};
  FOR_EACH_DRIVE(drive) {
    for (const Case& c : cases) {
      TempDir dir;
      const std::string what = std::string(drive.name) + " [" + c.mode + "]";
      SimRun run =
          runRivlane(drive, disk, std::string(1, c.mode) + "PART{CR}{@" + c.escAt + "}{ESC}Y{CR}X");
      ASSERT_EQ(run.exitCode, 0) << what << run.err << run.out;
      if (c.mode == 'I' && run.out.find("Synchronization failed !") != std::string::npos) {
        // A PC too noisy to sample the fast transfer is told so, and no image is left.
        std::printf("[ NOTE     ] %s: the synchronisation refused this machine's timing\n",
                    what.c_str());
        EXPECT_EQ(readWholeFile("PART.D64"), "") << what;
        continue;
      }
      EXPECT_NE(run.out.find("Terminate disk transfer ? [Y/N]"), std::string::npos) << what;
      EXPECT_GE(checkPartialImage(readWholeFile("PART.D64"), disk, what.c_str()), c.atLeast)
          << what;
    }
  }
}

}  // namespace
