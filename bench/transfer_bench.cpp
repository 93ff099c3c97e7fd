// Speed of the transfers on the simulated PC and drive: the virtual time (what a real 1541 and
// PC would take) and the host time it took to simulate, on the default PC preset.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim/controller.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

// Random contents everywhere but on the directory track, so that the BAM marks a third of the
// disk in use.
d64::Builder benchDisk() {
  d64::Builder disk("BENCH", "BN");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t == 18) continue;
      disk.fillRandom(t, s, 7);
      disk.setAllocated(t, s, (s % 3) == 0);
    }
  }
  return disk;
}

// The DOS model, or with `rom` the drive's own firmware.
simhost::SimConfig benchConfig(const std::vector<uint8_t>* rom = nullptr) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  c.disk.load(benchDisk().image(), &reason);
  c.rom = rom ? *rom : std::vector<uint8_t>();
  return c;
}

struct Row {
  std::string what;
  double virtualSeconds;
  double hostSeconds;
};

// Runs `work` on a freshly started simulated PC and drive, after the link's start-up.
Row measure(const std::string& what, const std::function<void(SimFixture&)>& work,
            const std::vector<uint8_t>* rom = nullptr) {
  SimFixture f(benchConfig(rom));
  f.startLink();
  const double startVirtual = f.pc().seconds();
  auto startHost = std::chrono::steady_clock::now();
  work(f);
  auto endHost = std::chrono::steady_clock::now();
  return {what, f.pc().seconds() - startVirtual,
          std::chrono::duration<double>(endHost - startHost).count()};
}

void importIn(SimFixture& f, int mode) {
  char name[32];
  std::snprintf(name, sizeof name, "/tmp/rivlane-bench-%d.d64", mode);
  f.console().words.push_back(name);
  f.console().keys.push_back(13);  // the key after "Transfer finished."
  importDisk(8, mode);
}

// What the drive's rotation and the sector steps allow for the 683 sectors in step order: a dry
// run of the disk controller alone, each sector's read asked for as soon as the one before it
// has been sent (258 bytes of 71 drive cycles and the handshake), with no PC to wait for.
double rotationBound() {
  sim::DiskImage disk;
  sim::DiskController controller(disk);
  const sim::Nanos send = 258 * 71 * sim::kMicro + 200 * sim::kMicro;
  sim::Nanos now = 0;
  for (int t = 1; t <= 35; ++t) {
    uint8_t order[24];
    stepOrder(t, order);
    for (int i = 0; i < SectorsPerTrack[t - 1]; ++i) {
      now = controller.startRead(t, order[i], now) + send;
    }
  }
  return now / 1e9;
}

}  // namespace

int main() {
  const char* preset = simhost::kDefaultPreset;
  Row rows[] = {
      measure("readBlock, one sector",
              [](SimFixture&) {
                uint8_t buffer[256];
                openChannel(8, 8, "#");
                readBlock(8, 18, 0, buffer);
              }),
      measure("readBlock, all 683 sectors",
              [](SimFixture&) {
                uint8_t buffer[256];
                openChannel(8, 8, "#");
                for (int t = 1; t <= 35; ++t) {
                  for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) readBlock(8, t, s, buffer);
                }
              }),
      measure("installFastLoader (download and synchronisation)",
              [](SimFixture&) { installFastLoader(8); }),
      measure("fastStartTrack/fastReadSector, all 683 sectors",
              [](SimFixture&) {
                installFastLoader(8);
                uint8_t frame[kSectorFrameLength];
                for (int t = 1; t <= 35; ++t) {
                  fastStartTrack(8, t, 0, SectorsPerTrack[t - 1], TrackInterleave[t - 1]);
                  for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) fastReadSector(frame);
                }
              }),
      measure("import [A] allocated only (normal mode)",
              [](SimFixture& f) { importIn(f, AllocatedOnly); }),
      measure("import [F] full disk (normal mode)", [](SimFixture& f) { importIn(f, FullNormal); }),
      measure("import [I] full disk (high speed mode)",
              [](SimFixture& f) { importIn(f, FullHighSpeed); }),
  };
  std::printf("Transfers on the simulated 1541, PC preset %s\n\n", preset);
  std::printf("%-52s %14s %12s\n", "", "virtual time", "host time");
  for (const Row& r : rows) {
    std::printf("%-52s %12.2f s %10.3f s\n", r.what.c_str(), r.virtualSeconds, r.hostSeconds);
  }
  const double bound = rotationBound();
  std::printf(
      "\nHigh speed: the drive's rotation and the sector steps allow %.2f s for the 683 sectors.\n"
      "The fast transfer of all 683 took %.2f s (%+.1f%%); the whole import, with the fast\n"
      "loader's installation, the BAM read and the closing tones, took %.2f s (%+.1f%%).\n",
      bound, rows[3].virtualSeconds - rows[2].virtualSeconds,
      100.0 * ((rows[3].virtualSeconds - rows[2].virtualSeconds) / bound - 1.0),
      rows[6].virtualSeconds, 100.0 * (rows[6].virtualSeconds / bound - 1.0));

  const std::vector<uint8_t>* rom = availableDriveRom();
  if (!rom) {
    std::printf("\nThe drive's own firmware: %s\n", driveRomHowTo());
    return 0;
  }
  std::printf("\nThe three imports on both drives (virtual time; host time to simulate)\n\n");
  std::printf("%-40s %22s %22s %8s\n", "", "DOS model", "drive's own ROM", "model");
  const struct {
    const char* what;
    int mode;
    int row;
  } imports[] = {{"import [A] allocated only", AllocatedOnly, 4},
                 {"import [F] full disk, normal mode", FullNormal, 5},
                 {"import [I] full disk, high speed", FullHighSpeed, 6}};
  for (const auto& i : imports) {
    const int mode = i.mode;
    Row onRom = measure(
        i.what, [mode](SimFixture& f) { importIn(f, mode); }, rom);
    const Row& onModel = rows[i.row];
    std::printf("%-40s %9.2f s (%6.3f s) %9.2f s (%6.3f s) %+7.1f%%\n", i.what,
                onModel.virtualSeconds, onModel.hostSeconds, onRom.virtualSeconds,
                onRom.hostSeconds, 100.0 * (onModel.virtualSeconds / onRom.virtualSeconds - 1.0));
  }
  return 0;
}
