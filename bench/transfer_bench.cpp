// Speed of the transfers on the simulated PC and drive: the virtual time (what a real 1541 and
// PC would take) and the host time it took to simulate, on the default PC preset; the three
// imports on both drives; and the two ways of sending a high-speed sector, timed and paced: one
// sector on the lines, and the whole [I] import with each on the 286, pentium and modern presets.
//
// Every import must leave its whole image, and a full-disk one the disk's bytes exactly: the
// exit code is 1 when one did not (its time would not be an import's), 0 otherwise.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "forwarding_platform.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim/drive/controller.h"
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

// The DOS model, or with `rom` the drive's own firmware; on the default PC preset, or another.
simhost::SimConfig benchConfig(const std::vector<uint8_t>* rom = nullptr,
                               const char* preset = simhost::kDefaultPreset,
                               const sim::SurfaceOptions& surface = {}) {
  simhost::SimConfig c = defaultSimConfig();
  c.surface = surface;
  std::string reason;
  c.disk.load(benchDisk().image(), &reason);
  c.preset = *simhost::findPreset(preset);
  c.rom = rom ? *rom : std::vector<uint8_t>();
  return c;
}

struct Row {
  std::string what;
  double virtualSeconds;
  double hostSeconds;
};

// Runs `work` on a freshly started simulated PC and drive, after the link's start-up; then
// `check`, outside the time measured.
Row measure(const std::string& what, const std::function<void(SimFixture&)>& work,
            const std::vector<uint8_t>* rom = nullptr, const char* preset = simhost::kDefaultPreset,
            const std::function<void()>& check = nullptr, const sim::SurfaceOptions& surface = {}) {
  SimFixture f(benchConfig(rom, preset, surface));
  f.startLink();
  const double startVirtual = f.pc().seconds();
  auto startHost = std::chrono::steady_clock::now();
  work(f);
  auto endHost = std::chrono::steady_clock::now();
  if (check) check();
  return {what, f.pc().seconds() - startVirtual,
          std::chrono::duration<double>(endHost - startHost).count()};
}

// The image goes into the bench's own folder, and is gone again before the next import, which
// therefore never meets a file it would have to ask about.
constexpr const char* kImageName = "bench.d64";

// The imports whose image was not what an import leaves: not whole, or for a full-disk import
// not the disk's bytes. Each names the import.
std::vector<std::string> failedImports;

void checkImage(const std::string& what, int mode) {
  const std::string image = readWholeFile(kImageName);
  std::remove(kImageName);
  const std::vector<uint8_t> disk = benchDisk().image(false);
  const bool whole = image.size() == d64::kImageSize;
  const bool exact = whole && memcmp(image.data(), disk.data(), d64::kImageSize) == 0;
  if (!whole || (mode != AllocatedOnly && !exact)) {
    failedImports.push_back(what + (whole ? ": image not the disk's" : ": no whole image"));
  }
}

std::function<void(SimFixture&)> importing(int mode, int transfer = TransferAuto,
                                           int reader = ReaderJobs) {
  return [mode, transfer, reader](SimFixture& f) {
    FastTransferChoice = transfer;
    FastReaderChoice = reader;
    f.console().words.push_back(kImageName);
    f.console().keys.push_back(13);  // the key after "Transfer finished."
    importDisk(8, mode);
  };
}

// An import, timed, and its image checked.
Row measureImport(const std::string& row, const std::string& what, int mode,
                  const std::vector<uint8_t>* rom = nullptr,
                  const char* preset = simhost::kDefaultPreset, int transfer = TransferAuto,
                  int reader = ReaderJobs, const sim::SurfaceOptions& surface = {}) {
  return measure(
      row, importing(mode, transfer, reader), rom, preset, [what, mode] { checkImage(what, mode); },
      surface);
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

// Watches a sector's receive from the PC's side: its handshake is the first two changes of the
// control port (CLK pulled, and released once the drive has answered), and the frame ends with
// the PC's last read of the port. The paced receive closes with one more step of ATN, with
// nothing to read, which is not the frame's.
class FrameClock : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  int writes = 0;
  sim::Nanos answered = 0, lastRead = 0;
  void startFrame() { writes = 0; }
  void outPort(uint16_t port, uint8_t value) override {
    ForwardingPlatform::outPort(port, value);
    if (++writes == 2) answered = pc().now();
  }
  uint8_t inPort(uint16_t port) override {
    const uint8_t v = ForwardingPlatform::inPort(port);
    lastRead = pc().now();
    return v;
  }
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) override {
    const PollResult r = ForwardingPlatform::poll(port, mask, want, limit, stable);
    lastRead = pc().now();
    return r;
  }
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                       bool stable) override {
    const PollResult r = ForwardingPlatform::pollWhile(port, mask, held, limit, stable);
    lastRead = pc().now();
    return r;
  }
};

struct LineTime {
  bool ready = false;  // the fast loader was installed with the transfer asked for
  double ms = 0;       // one sector, averaged
  int sectors = 0, bad = 0;
};

// One sector on the lines, from the drive's answer to the handshake to the PC's last read of
// the frame's last byte, averaged over the first track of each zone, on the pentium preset at
// 1 us a port access.
LineTime sectorOnTheLines(const std::vector<uint8_t>* rom, int transfer) {
  simhost::SimConfig c = benchConfig(rom, "pentium");
  c.portNs = 1000;
  SimFixture f(std::move(c));
  f.startLink();
  FastTransferChoice = transfer;
  uint8_t frame[kSectorFrameLength];
  openChannel(8, 8, "#");
  readBlock(8, 18, 0, frame);  // the DOS meets the disk (its ID), as an import does first
  closeChannel(8, 8);
  LineTime out;
  if (installFastLoader(8) < 0 || FastTransfer != transfer) return out;
  out.ready = true;
  FrameClock clock(f.pc());
  setPlatform(&clock);
  sim::Nanos total = 0;
  for (int first : {1, 18, 25, 31}) {
    const int n = SectorsPerTrack[first - 1];
    fastStartTrack(8, first, 0, n, TrackInterleave[first - 1]);
    for (int i = 0; i < n; ++i) {
      clock.startFrame();
      const int outcome = fastReadSector(frame);
      out.bad += outcome != 1;
      if (outcome < 0 || clock.writes < 2) continue;
      total += clock.lastRead - clock.answered;
      ++out.sectors;
    }
  }
  setPlatform(&f.pc());
  out.ms = out.sectors ? static_cast<double>(total) / 1e6 / out.sectors : 0;
  return out;
}

// The last import's tracks by zone: their time, and revolutions a track.
struct ZoneTime {
  int first, last;
  double seconds, revolutions;
};

std::vector<ZoneTime> zoneTimes() {
  constexpr int kZoneFirst[] = {1, 18, 25, 31, 36};
  constexpr double kRevolutionNs = 200e6;
  std::vector<ZoneTime> zones;
  for (int z = 0; z < 4; ++z) {
    ZoneTime zone{kZoneFirst[z], kZoneFirst[z + 1] - 1, 0, 0};
    for (int t = zone.first; t <= zone.last; ++t) zone.seconds += TrackNs[t] / 1e9;
    zone.revolutions = zone.seconds * 1e9 / kRevolutionNs / (zone.last - zone.first + 1);
    zones.push_back(zone);
  }
  return zones;
}

std::string lineCell(const LineTime& t) {
  char text[64];
  if (!t.ready) return "not installed";
  std::snprintf(text, sizeof text, "%.2f ms (%.1f us a byte)%s", t.ms,
                t.ms * 1000.0 / kSectorFrameLength, t.bad ? " BAD" : "");
  return text;
}

}  // namespace

int main() {
  TempDir dir;  // the images are written here, and go with it
  if (dir.path().empty()) return 1;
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
      measureImport("import [A] allocated only (normal mode)", "model [A]", AllocatedOnly),
      measureImport("import [F] full disk (normal mode)", "model [F]", FullNormal),
      measureImport("import [I] full disk (high speed mode)", "model [I]", FullHighSpeed),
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
    std::printf("\nThe three imports on the drive's own firmware: skipped, %s\n", driveRomHowTo());
  } else {
    std::printf("\nThe three imports on both drives (virtual time; host time to simulate)\n\n");
    std::printf("%-40s %22s %22s %8s\n", "", "DOS model", "drive's own ROM", "model");
    const struct {
      const char* what;
      const char* name;
      int mode;
      int row;
    } imports[] = {{"import [A] allocated only", "ROM [A]", AllocatedOnly, 4},
                   {"import [F] full disk, normal mode", "ROM [F]", FullNormal, 5},
                   {"import [I] full disk, high speed", "ROM [I]", FullHighSpeed, 6}};
    for (const auto& i : imports) {
      const Row onRom = measureImport(i.what, i.name, i.mode, rom);
      const Row& onModel = rows[i.row];
      std::printf("%-40s %9.2f s (%6.3f s) %9.2f s (%6.3f s) %+7.1f%%\n", i.what,
                  onModel.virtualSeconds, onModel.hostSeconds, onRom.virtualSeconds,
                  onRom.hostSeconds, 100.0 * (onModel.virtualSeconds / onRom.virtualSeconds - 1.0));
    }
  }

  std::printf(
      "\nThe high-speed transfer, timed against paced\n\n"
      "One sector (%d bytes) on the lines, from the drive's answer to the handshake to the PC's\n"
      "last read of the frame, first track of each zone, PC preset pentium, 1 us a port "
      "access:\n\n",
      kSectorFrameLength);
  std::printf("%-10s %-32s %-32s\n", "", "DOS model", rom ? "drive's own ROM" : "");
  for (const int transfer : {TransferTimed, TransferPaced}) {
    const LineTime model = sectorOnTheLines(nullptr, transfer);
    const std::string onRom = rom ? lineCell(sectorOnTheLines(rom, transfer)) : "";
    std::printf("%-10s %-32s %-32s\n", transfer == TransferTimed ? "timed" : "paced",
                lineCell(model).c_str(), onRom.c_str());
  }
  if (!rom) std::printf("The drive's own firmware: skipped, %s\n", driveRomHowTo());

  std::printf(
      "\nImport [I] with --transfer timed and --transfer paced (virtual time; host time to "
      "simulate)\n\n");
  std::printf("%-10s %-22s %-22s %-22s %-22s\n", "PC", "model, timed", "model, paced",
              rom ? "ROM, timed" : "", rom ? "ROM, paced" : "");
  const std::vector<uint8_t>* const drives[] = {nullptr, rom};
  for (const char* pc : {"286", "pentium", "modern"}) {
    std::string cells[4];
    for (int d = 0; d < 2; ++d) {
      if (d == 1 && !rom) continue;
      for (const int transfer : {TransferTimed, TransferPaced}) {
        const std::string name = std::string(d ? "ROM" : "model") + " [I] " + pc +
                                 (transfer == TransferTimed ? " timed" : " paced");
        const Row r = measureImport(name, name, FullHighSpeed, drives[d], pc, transfer);
        char text[48];
        std::snprintf(text, sizeof text, "%.2f s (%.2f s)", r.virtualSeconds, r.hostSeconds);
        cells[2 * d + (transfer == TransferPaced)] = text;
      }
    }
    std::printf("%-10s %-22s %-22s %-22s %-22s\n", pc, cells[0].c_str(), cells[1].c_str(),
                cells[2].c_str(), cells[3].c_str());
  }
  if (!rom) std::printf("The drive's own firmware: skipped, %s\n", driveRomHowTo());

  std::printf(
      "\nImport [I] with the disk reader (--reader warp) and the job-queue reader (--reader jobs,\n"
      "paced), virtual time (host time to simulate); the disk itself allows 7.0 s at one\n"
      "revolution a track\n\n");
  std::printf("%-10s %-22s %-22s %-22s %-22s\n", "PC", "model, warp", "model, jobs",
              rom ? "ROM, warp" : "", rom ? "ROM, jobs" : "");
  std::vector<std::pair<std::string, std::vector<ZoneTime>>> zoneRows;
  for (const char* pc : {"286", "pentium", "modern"}) {
    std::string cells[4];
    for (int d = 0; d < 2; ++d) {
      if (d == 1 && !rom) continue;
      for (const int reader : {ReaderWarp, ReaderJobs}) {
        const std::string name = std::string(d ? "ROM" : "model") + " [I] " + pc +
                                 (reader == ReaderWarp ? " warp" : " jobs");
        const Row r =
            measureImport(name, name, FullHighSpeed, drives[d], pc, TransferPaced, reader);
        char text[48];
        std::snprintf(text, sizeof text, "%.2f s (%.2f s)", r.virtualSeconds, r.hostSeconds);
        cells[2 * d + (reader == ReaderJobs)] = text;
        if (std::strcmp(pc, "pentium") == 0) zoneRows.push_back({name, zoneTimes()});
      }
    }
    std::printf("%-10s %-22s %-22s %-22s %-22s\n", pc, cells[0].c_str(), cells[1].c_str(),
                cells[2].c_str(), cells[3].c_str());
  }

  std::printf(
      "\nThe tracks of those imports on pentium by zone: seconds for the zone's tracks, and\n"
      "revolutions a track (its time from its command to its last sector, at 300 rpm)\n\n");
  std::printf("%-22s", "");
  for (const ZoneTime& z : zoneRows.front().second)
    std::printf(" tracks %-2d-%2d     ", z.first, z.last);
  std::printf("\n");
  for (const auto& [name, zones] : zoneRows) {
    std::printf("%-22s", name.c_str());
    for (const ZoneTime& z : zones) std::printf(" %6.2f s %5.2f r ", z.seconds, z.revolutions);
    std::printf("\n");
  }

  // The same import on disks that turn otherwise: each seed places the tracks elsewhere on the
  // disk and gives the speed its own slow wobble.
  std::printf(
      "\nImport [I] on pentium, paced, over a sweep of the disk's seeds (300 rpm, a wobble of\n"
      "2 rpm; seed 0 the fixed angles and no wobble): virtual time\n\n");
  std::printf("%-8s %-14s %-14s %-14s %-14s\n", "seed", "model, warp", "model, jobs",
              rom ? "ROM, warp" : "", rom ? "ROM, jobs" : "");
  for (const uint64_t seed : {0, 1, 2, 3, 4, 5}) {
    const sim::SurfaceOptions surface{seed, 300, seed == 0 ? 0.0 : 2.0};
    std::string cells[4];
    for (int d = 0; d < 2; ++d) {
      if (d == 1 && !rom) continue;
      for (const int reader : {ReaderWarp, ReaderJobs}) {
        const std::string name = std::string(d ? "ROM" : "model") + " [I] seed " +
                                 std::to_string(seed) + (reader == ReaderWarp ? " warp" : " jobs");
        const Row r = measureImport(name, name, FullHighSpeed, drives[d], "pentium", TransferPaced,
                                    reader, surface);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f s", r.virtualSeconds);
        cells[2 * d + (reader == ReaderJobs)] = text;
      }
    }
    std::printf("%-8llu %-14s %-14s %-14s %-14s\n", static_cast<unsigned long long>(seed),
                cells[0].c_str(), cells[1].c_str(), cells[2].c_str(), cells[3].c_str());
  }

  if (failedImports.empty()) {
    std::printf("\nEvery import left its whole image; every full-disk one is the disk's bytes.\n");
    return 0;
  }
  std::printf("\nImports that did not leave the image an import leaves:\n");
  for (const std::string& f : failedImports) std::printf("  %s\n", f.c_str());
  return 1;
}
