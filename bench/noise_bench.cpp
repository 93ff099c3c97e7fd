// High-speed imports under the simulated PC's noise models: per-access jitter, stalls by an
// interrupt or by system management mode, a slower or faster port, and flipped samples, on the
// 286, pentium and modern presets. For each row: the sectors that came out wrong but were called
// good (none, ever), the sectors that needed the reload pass, the sectors left bad, and the
// import's virtual time. The disk holds random data everywhere but on the directory track. Each
// import runs in a process of its own, several at a time; the drive's own firmware follows the DOS
// model when its ROM is at hand.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "fake_platform.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/shell.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

struct Noise {
  const char* what;
  void (*apply)(simhost::SimConfig&);
};

const Noise kNoises[] = {
    {"none", [](simhost::SimConfig&) {}},
    {"jitter 0.5 us", [](simhost::SimConfig& c) { c.jitterNs = 500; }},
    {"jitter 1 us", [](simhost::SimConfig& c) { c.jitterNs = 1000; }},
    {"jitter 1.5 us", [](simhost::SimConfig& c) { c.jitterNs = 1500; }},
    {"jitter 2 us", [](simhost::SimConfig& c) { c.jitterNs = 2000; }},
    {"jitter 2.5 us", [](simhost::SimConfig& c) { c.jitterNs = 2500; }},
    {"jitter 3 us", [](simhost::SimConfig& c) { c.jitterNs = 3000; }},
    {"jitter 4 us", [](simhost::SimConfig& c) { c.jitterNs = 4000; }},
    {"jitter 5 us", [](simhost::SimConfig& c) { c.jitterNs = 5000; }},
    {"interrupt 200 us / 5 ms",
     [](simhost::SimConfig& c) {
       c.stalls = {200e3, 5e6, false};
     }},
    {"SMI 50 us / 20 ms",
     [](simhost::SimConfig& c) {
       c.stalls = {50e3, 20e6, true};
     }},
    {"SMI 200 us / 5 ms",
     [](simhost::SimConfig& c) {
       c.stalls = {200e3, 5e6, true};
     }},
    {"port 0.5 us a read", [](simhost::SimConfig& c) { c.portNs = 500; }},
    {"port 2 us a read", [](simhost::SimConfig& c) { c.portNs = 2000; }},
    {"port 3 us a read", [](simhost::SimConfig& c) { c.portNs = 3000; }},
    {"flip every 10000th read", [](simhost::SimConfig& c) { c.flipEvery = 10000; }},
    {"flip every 1000th read", [](simhost::SimConfig& c) { c.flipEvery = 1000; }},
    {"flip chance 1e-4", [](simhost::SimConfig& c) { c.flipChance = 1e-4; }},
    {"flip chance 1e-3", [](simhost::SimConfig& c) { c.flipChance = 1e-3; }},
};
const char* const kPresets[] = {"286", "pentium", "modern"};

d64::Builder benchDisk() {
  d64::Builder disk("NOISE", "NZ");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t != 18) disk.fillRandom(t, s, 11);
    }
  }
  return disk;
}

// Remembers every map cell that was ever shown bad: the sectors the reload pass was for.
class MapWatcher : public CaptureFrontEnd {
 public:
  bool everBad[kImportSectors] = {};
  void screenChanged() override {
    for (int t = 1; t <= kImportTracks; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        if (model().peek(160 * (s + 3) + 4 * t) == MapGlyphs[Bad])
          everBad[sectorIndex(t, s)] = true;
      }
    }
  }
};

struct Outcome {
  bool synchronised = false;
  bool whole = false;  // all 683 sectors written: the import was not ended early
  int silent = 0, reloaded = 0, leftBad = 0;
  double seconds = 0;
};

Outcome importUnder(const Noise& noise, const char* preset, const std::vector<uint8_t>* rom,
                    const d64::Builder& disk) {
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  c.disk.load(disk.image(), &reason);
  c.preset = *simhost::findPreset(preset);
  c.rom = rom ? *rom : std::vector<uint8_t>();
  noise.apply(c);
  auto watcher = std::make_unique<MapWatcher>();
  MapWatcher* map = watcher.get();
  SimFixture f(std::move(c), std::move(watcher));
  f.startLink();
  char name[64];
  std::snprintf(name, sizeof name, "/tmp/rivlane-noise-%d.d64", static_cast<int>(getpid()));
  f.console().words.push_back(name);
  f.console().keys = {13, 13};  // the key after the closing message, or after a failure
  const double start = f.pc().seconds();
  importDisk(8, FullHighSpeed);
  Outcome o;
  o.seconds = f.pc().seconds() - start;
  const std::string image = readWholeFile(name);
  std::remove(name);
  if (image.empty()) return o;  // the file goes when the synchronisation fails
  o.synchronised = true;
  o.whole = image.size() >= 174848;
  // The error info follows the sectors written, one byte each, when any of them is not $01.
  const size_t written = image.size() % 256 == 0 ? image.size() / 256 : image.size() / 257;
  const bool info = image.size() % 256 != 0 || image.size() == 175531;
  const std::vector<uint8_t> inserted = disk.image();
  for (size_t i = 0; i < written; ++i) {
    const bool good = !info || static_cast<uint8_t>(image[256 * written + i]) == 0x01;
    const bool exact = memcmp(image.data() + 256 * i, inserted.data() + 256 * i, 256) == 0;
    o.silent += good && !exact;
    o.leftBad += !good;
    o.reloaded += map->everBad[i];
  }
  o.leftBad += kImportSectors - static_cast<int>(written);
  return o;
}

struct Job {
  const Noise* noise;
  const char* preset;
  pid_t pid = -1;
  int fd = -1;
  Outcome outcome;
};

void start(Job& job, const std::vector<uint8_t>* rom, const d64::Builder& disk) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return;
  std::fflush(stdout);
  job.pid = fork();
  if (job.pid == 0) {
    close(pipeFds[0]);
    Outcome o = importUnder(*job.noise, job.preset, rom, disk);
    ssize_t written = write(pipeFds[1], &o, sizeof o);
    _exit(written == sizeof o ? 0 : 1);
  }
  close(pipeFds[1]);
  job.fd = pipeFds[0];
}

void finish(Job& job) {
  if (job.pid <= 0) return;
  ssize_t got = read(job.fd, &job.outcome, sizeof job.outcome);
  if (got != sizeof job.outcome) job.outcome = Outcome{};
  close(job.fd);
  waitpid(job.pid, nullptr, 0);
}

// Every row of one drive, several imports at a time; returns the silent sectors of all rows.
int table(const std::vector<uint8_t>* rom, const d64::Builder& disk) {
  std::vector<Job> jobs;
  for (const Noise& n : kNoises) {
    for (const char* p : kPresets) jobs.push_back({&n, p, -1, -1, Outcome{}});
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t parallel = cores > 1 ? static_cast<size_t>(cores) : 1;
  for (size_t first = 0; first < jobs.size(); first += parallel) {
    const size_t end = std::min(jobs.size(), first + parallel);
    for (size_t i = first; i < end; ++i) start(jobs[i], rom, disk);
    for (size_t i = first; i < end; ++i) finish(jobs[i]);
  }
  std::printf("High-speed imports under PC noise, %s (random data, 683 sectors)\n\n",
              rom ? "the drive's own firmware" : "the DOS model");
  std::printf("%-26s %-8s %8s %9s %9s %14s\n", "noise", "PC", "silent", "reloaded", "left bad",
              "virtual time");
  int silent = 0;
  for (const Job& j : jobs) {
    const Outcome& o = j.outcome;
    silent += o.silent;
    if (!o.synchronised) {
      std::printf("%-26s %-8s %38s %10.1f s\n", j.noise->what, j.preset, "synchronisation failed",
                  o.seconds);
      continue;
    }
    std::printf("%-26s %-8s %8d %9d %9d %12.1f s%s\n", j.noise->what, j.preset, o.silent,
                o.reloaded, o.leftBad, o.seconds, o.whole ? "" : "  ended early");
  }
  std::printf("\n");
  return silent;
}

}  // namespace

int main() {
  const d64::Builder disk = benchDisk();
  int silent = table(nullptr, disk);
  if (const std::vector<uint8_t>* rom = availableDriveRom()) {
    silent += table(rom, disk);
  } else {
    std::printf("The drive's own firmware: %s\n\n", driveRomHowTo());
  }
  std::printf(
      "silent: wrong but called good (status $01); reloaded: shown bad after the track pass;\n"
      "left bad: status other than $01 in the image, or not written when the import ended early\n"
      "(the drive stopped answering). Silent sectors in all rows: %d.\n",
      silent);
  return silent == 0 ? 0 : 1;
}
