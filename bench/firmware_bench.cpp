// The fast loader's track runs on the drive's own firmware: the time per sector with the
// program's step order, and with every fixed step from 2 to 11. How fast could a 1541 deliver a
// track with this drive program?
#include <cstdio>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/platform.h"
#include "sim/disk/d64_track.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

struct Zone {
  int first, last;
};
constexpr Zone kZones[] = {{1, 17}, {18, 24}, {25, 30}, {31, 35}};

// The drive's own firmware, or with an empty `rom` the DOS model.
simhost::SimConfig romConfig(const std::vector<uint8_t>& rom) {
  d64::Builder disk("STEPS", "ST");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t != 18) disk.fillRandom(t, s, 3);
    }
  }
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  c.disk.load(disk.image(), &reason);
  c.rom = rom;
  return c;
}

// Milliseconds per sector in each zone, and the seconds of the whole disk's track runs; step 0
// is the program's own order (TrackInterleave). A sector that failed is counted in `bad`.
struct StepRow {
  double msPerSector[4] = {};
  double seconds = 0;
  int bad = 0;
};

StepRow measureStep(const std::vector<uint8_t>& rom, int step) {
  SimFixture f(romConfig(rom));
  f.startLink();
  uint8_t frame[kSectorFrameLength];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, frame);  // the DOS meets the disk (its ID), as an import does first
  installFastLoader(8);
  StepRow row;
  const double start = f.pc().seconds();
  for (int z = 0; z < 4; ++z) {
    const double zoneStart = f.pc().seconds();
    int sectors = 0;
    for (int t = kZones[z].first; t <= kZones[z].last; ++t) {
      const int n = SectorsPerTrack[t - 1];
      fastStartTrack(8, t, 0, n, step ? step : TrackInterleave[t - 1]);
      for (int i = 0; i < n; ++i) row.bad += fastReadSector(frame) != 1;
      sectors += n;
    }
    row.msPerSector[z] = (f.pc().seconds() - zoneStart) * 1000.0 / sectors;
  }
  row.seconds = f.pc().seconds() - start;
  return row;
}

// The time a sector takes on the lines, from the drive's answer to the handshake to the stop state
// of its last check byte, averaged over a track of each zone: what the drive program spends of
// the time between two sectors of its step order.
double sendMilliseconds(const std::vector<uint8_t>* rom) {
  simhost::SimConfig c = romConfig(rom ? *rom : std::vector<uint8_t>());
  SimFixture f(std::move(c));
  f.startLink();
  uint8_t frame[kSectorFrameLength];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, frame);
  closeChannel(8, 8);
  installFastLoader(8);
  double total = 0;
  int sectors = 0;
  for (const Zone& z : kZones) {
    const int n = SectorsPerTrack[z.first - 1];
    fastStartTrack(8, z.first, 0, n, TrackInterleave[z.first - 1]);
    for (int i = 0; i < n; ++i) {
      platform().disableInterrupts();
      if (fastHandshake() == 0) {
        const double answered = f.pc().seconds();
        fastReceive(frame, kSectorFrameLength);
        total += f.pc().seconds() - answered;
        ++sectors;
      }
      platform().enableInterrupts();
    }
  }
  return sectors ? total * 1000.0 / sectors : 0;
}

}  // namespace

int main() {
  TempDir dir;  // like every bench, in a folder of its own
  if (dir.path().empty()) return 1;
  const std::vector<uint8_t>* rom = availableDriveRom();
  if (!rom) {
    std::printf("Fast loader track runs on the drive's own firmware: skipped, %s\n",
                driveRomHowTo());
    return 0;
  }
  std::printf(
      "Fast loader track runs on the drive's own firmware (all 683 sectors, PC preset %s)\n\n",
      simhost::kDefaultPreset);
  std::printf("%-12s %10s %10s %10s %10s %12s %6s\n", "step", "1-17", "18-24", "25-30", "31-35",
              "whole disk", "bad");
  for (int step = 0; step <= 11; ++step) {
    if (step == 1) continue;
    const StepRow r = measureStep(*rom, step);
    char name[16];
    std::snprintf(name, sizeof name, step ? "%d" : "program's", step);
    std::printf("%-12s %7.2f ms %7.2f ms %7.2f ms %7.2f ms %10.2f s %6d\n", name, r.msPerSector[0],
                r.msPerSector[1], r.msPerSector[2], r.msPerSector[3], r.seconds, r.bad);
  }
  std::printf("\nOne revolution is 200 ms: a sector slot lasts");
  for (const Zone& z : kZones) {
    const sim::TrackLayout layout = sim::trackLayout(z.first);
    std::printf(" %.2f%s", 8.0 * (sim::kSectorGcrBytes + layout.gap) * 200 / layout.bits,
                z.first == kZones[3].first   ? " ms,\n"
                : z.first == kZones[2].first ? " and"
                                             : ",");
  }
  std::printf("and the rest of the track before sector 0 %.2f-%.2f ms.\n",
              200.0 * sim::trackLayout(1).tailBits / sim::trackLayout(1).bits,
              200.0 * sim::trackLayout(31).tailBits / sim::trackLayout(31).bits);
  std::printf(
      "A sector's %d bytes take %.2f ms on the lines (the DOS model: %.2f ms), from the answer\n"
      "to the handshake to the stop state of the last check byte.\n",
      kSectorFrameLength, sendMilliseconds(rom), sendMilliseconds(nullptr));
  return 0;
}
