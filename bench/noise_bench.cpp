// High-speed imports under the simulated PC's noise models, with each of the three ways of
// sending a sector side by side (timed, paced, and auto: timed where it holds, paced where not),
// and the disk reader (warp: the drive reads the disk itself, paced):
// per-access jitter, stalls by an interrupt or by system management mode, a slower or faster
// port, and flipped samples, on the 286, pentium and modern presets. Each cell: the sectors that
// came out wrong but were recorded good (silent: the one figure that must always be 0), those
// shown bad after the track pass (the reload pass was for them), those left bad, and the
// import's virtual time. The disk holds
// random data everywhere but on the directory track. Each import runs in a process of its own,
// as many at a time as there are processors.
//
//   bench_noise_bench                  the DOS model
//   bench_noise_bench --rom            the drive's own firmware (needs the ROM)
//   bench_noise_bench --pc LIST        only these presets, for example --pc pentium,modern
//   bench_noise_bench --show ROW,PC,TRANSFER   one cell, with what the program printed, for
//                                      example --show "--smi 200/5,modern,paced" (with --rom too)
//
// Exit code 0 when no row has a silent sector and the paced transfer copied every row
// byte-exact, 1 otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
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
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

// Each row is what rivlane-sim's option of that name sets.
struct Noise {
  const char* option;
  void (*apply)(simhost::SimConfig&);
};

const Noise kNoises[] = {
    {"--jitter 0", [](simhost::SimConfig&) {}},
    {"--jitter 1000", [](simhost::SimConfig& c) { c.jitterNs = 1000; }},
    {"--jitter 2000", [](simhost::SimConfig& c) { c.jitterNs = 2000; }},
    {"--jitter 3000", [](simhost::SimConfig& c) { c.jitterNs = 3000; }},
    {"--jitter 5000", [](simhost::SimConfig& c) { c.jitterNs = 5000; }},
    {"--jitter 10000", [](simhost::SimConfig& c) { c.jitterNs = 10000; }},
    {"--jitter 20000", [](simhost::SimConfig& c) { c.jitterNs = 20000; }},
    {"--stall 200/5",
     [](simhost::SimConfig& c) {
       c.stalls = {200e3, 5e6, false, false};
     }},
    {"--smi 200/5",
     [](simhost::SimConfig& c) {
       c.stalls = {200e3, 5e6, true, false};
     }},
    {"--smi 50/2",
     [](simhost::SimConfig& c) {
       c.stalls = {50e3, 2e6, true, false};
     }},
    {"--smi 50000/1000/periodic",
     [](simhost::SimConfig& c) {
       c.stalls = {50e6, 1e9, true, true};
     }},
    {"--port-ns 500", [](simhost::SimConfig& c) { c.portNs = 500; }},
    {"--port-ns 2000", [](simhost::SimConfig& c) { c.portNs = 2000; }},
    {"--port-ns 5000", [](simhost::SimConfig& c) { c.portNs = 5000; }},
    {"--fault flip-chance=1e-4", [](simhost::SimConfig& c) { c.flipChance = 1e-4; }},
};
constexpr int kNoiseCount = sizeof kNoises / sizeof kNoises[0];
constexpr int kCleanRow = 0;

const char* const kAllPresets[] = {"286", "pentium", "modern"};

// The job-queue reader in each of the three ways, and the disk reader (paced alone).
struct Transfer {
  const char* name;
  int choice;
  int reader;
};
const Transfer kTransfers[] = {{"timed", TransferTimed, ReaderJobs},
                               {"paced", TransferPaced, ReaderJobs},
                               {"auto", TransferAuto, ReaderJobs},
                               {"warp", TransferPaced, ReaderWarp}};
constexpr int kTransferCount = 4;
constexpr int kPacedColumn = 1;
constexpr int kWarpColumn = 3;
constexpr int kPacedColumns[] = {kPacedColumn, kWarpColumn};  // both must copy every row

d64::Builder benchDisk() {
  d64::Builder disk("NOISE", "NZ");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t != 18) disk.fillRandom(t, s, 11);
    }
  }
  return disk;
}

// Remembers every map cell that was ever shown bad (the sectors the reload pass was for), the
// last track that has a cell drawn, and at which track auto went over to the paced transfer.
class MapWatcher : public CaptureFrontEnd {
 public:
  bool everBad[kImportSectors] = {};
  int lastTrackDrawn = 0;
  int pacedFromTrack = -1;  // 0: from the start (the synchronisation failed); -1: never
  void screenChanged() override {
    for (int t = 1; t <= kImportTracks; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        const uint8_t glyph = model().peek(160 * (s + 3) + 4 * t);
        if (glyph == MapGlyphs[Bad]) everBad[sectorIndex(t, s)] = true;
        if ((glyph == MapGlyphs[Bad] || glyph == MapGlyphs[Good]) && t > lastTrackDrawn)
          lastTrackDrawn = t;
      }
    }
  }
  void written(const char* text, size_t length) override {
    CaptureFrontEnd::written(text, length);
    const std::string piece(text, length);
    if (pacedFromTrack < 0 && piece.find("cannot sample the timed transfer") != std::string::npos)
      pacedFromTrack = 0;
    if (pacedFromTrack < 0 && piece.find("timing does not hold") != std::string::npos)
      pacedFromTrack = lastTrackDrawn + 1;
  }
};

// Adds up the time the PC was held up: in the rows with stalls, whatever a call took beyond its own
// cost by the preset, in whole stalls (the only thing that stops this PC; jitter is at most a
// fraction of a stall there, so rounding keeps it out); in the rows with jitter, what each port
// access took beyond its cost.
class StopWatch : public ForwardingPlatform {
 public:
  StopWatch(simhost::SimPc& pc, const simhost::SimConfig& c)
      : ForwardingPlatform(pc),
        preset_(c.preset),
        portNs_(c.portNs > 0 ? c.portNs : c.preset.portNs),
        timerSpeedup_(c.timerSpeedup),
        stallNs_(c.stalls.on() ? c.stalls.lengthNs : 0),
        jitter_(c.jitterNs > 0) {}
  double stoppedSeconds() const { return stoppedNs_ / 1e9; }

  uint8_t inPort(uint16_t port) override {
    const sim::Nanos from = pc().now();
    const uint8_t v = ForwardingPlatform::inPort(port);
    count(from, portNs_);
    return v;
  }
  void outPort(uint16_t port, uint8_t value) override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::outPort(port, value);
    count(from, portNs_);
  }
  void enableInterrupts() override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::enableInterrupts();  // where the stalls held off meanwhile come
    count(from, 0);
  }
  void spin(uint32_t iterations) override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::spin(iterations);
    count(from, iterations * preset_.spinNs);
  }
  void countdown(uint16_t iterations) override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::countdown(iterations);
    count(from, iterations * preset_.countdownNs);
  }
  void waitNs(uint32_t ns) override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::waitNs(ns);
    count(from, ns / timerSpeedup_);
  }
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) override {
    const sim::Nanos from = pc().now();
    const PollResult r = ForwardingPlatform::poll(port, mask, want, limit, stable);
    count(from, pollNs(r, stable));
    return r;
  }
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                       bool stable) override {
    const sim::Nanos from = pc().now();
    const PollResult r = ForwardingPlatform::pollWhile(port, mask, held, limit, stable);
    count(from, pollNs(r, stable));
    return r;
  }
  int dosSeconds() override {
    const sim::Nanos from = pc().now();
    const int s = ForwardingPlatform::dosSeconds();
    count(from, preset_.clockReadNs);
    return s;
  }
  void delayMs(unsigned ms) override {
    const sim::Nanos from = pc().now();
    ForwardingPlatform::delayMs(ms);
    count(from, ms * 1e6 + 1000.0);
  }
  bool keyWaiting() override {
    const sim::Nanos from = pc().now();
    const bool waiting = ForwardingPlatform::keyWaiting();
    count(from, portNs_);
    return waiting;
  }
  // The keys are all there when asked for: the PC never waits for one.

 private:
  // A poll's reads, each iteration one read (two when stable) and the loop's own work.
  double pollNs(const PollResult& r, bool stable) const {
    return (r.repeats + 1.0) * ((stable ? 2 : 1) * portNs_ + preset_.pollOverheadNs);
  }
  void count(sim::Nanos from, double ownNs) {
    if (jitter_ && stallNs_ <= 0) {
      stoppedNs_ += std::max(0.0, static_cast<double>(pc().now() - from) - ownNs);
      return;
    }
    if (stallNs_ <= 0) return;
    const double beyond = static_cast<double>(pc().now() - from) - ownNs;
    const long long stalls = std::llround(beyond / stallNs_);
    if (stalls > 0) stoppedNs_ += static_cast<double>(stalls) * stallNs_;
  }

  simhost::PcPreset preset_;
  double portNs_, timerSpeedup_, stallNs_;
  bool jitter_;
  double stoppedNs_ = 0;
};

struct Outcome {
  bool ran = false;  // the child process reported back
  bool synchronised = false;
  bool whole = false;  // all 683 sectors written: the import was not ended early
  bool exact = false;  // every sector the disk's and recorded good
  int silent = 0, reloaded = 0, leftBad = 0;
  int pacedFromTrack = -1;
  double seconds = 0;         // the import's virtual time
  double stoppedSeconds = 0;  // of which the PC stood still
  double hostSeconds = 0;
};

bool ShowTranscript = false;

Outcome importUnder(const Noise& noise, const char* preset, const Transfer& transfer,
                    const std::vector<uint8_t>* rom, const d64::Builder& disk) {
  const auto hostStart = std::chrono::steady_clock::now();
  simhost::SimConfig c = defaultSimConfig();
  std::string reason;
  c.disk.load(disk.image(), &reason);
  c.preset = *simhost::findPreset(preset);
  c.rom = rom ? *rom : std::vector<uint8_t>();
  noise.apply(c);
  if (getenv("NOISE_VCD")) c.vcdPath = getenv("NOISE_VCD");
  const simhost::SimConfig costs = c;
  auto watcher = std::make_unique<MapWatcher>();
  MapWatcher* map = watcher.get();
  SimFixture f(std::move(c), std::move(watcher));
  f.startLink();
  FastTransferChoice = transfer.choice;
  FastReaderChoice = transfer.reader;
  StopWatch watch(f.pc(), costs);
  setPlatform(&watch);
  char name[64];
  std::snprintf(name, sizeof name, "noise-%d.d64", static_cast<int>(getpid()));
  f.console().words.push_back(name);
  f.console().keys = {13, 13};  // the key after the closing message, or after a failure
  const double start = f.pc().seconds();
  importDisk(8, FullHighSpeed);
  setPlatform(&f.pc());
  if (ShowTranscript)
    std::fwrite(f.console().transcript.data(), 1, f.console().transcript.size(), stdout);
  Outcome o;
  o.ran = true;
  o.seconds = f.pc().seconds() - start;
  o.stoppedSeconds = watch.stoppedSeconds();
  o.pacedFromTrack = map->pacedFromTrack;
  const std::string image = readWholeFile(name);
  std::remove(name);
  o.synchronised = !image.empty();  // the file goes when the synchronisation fails
  if (o.synchronised) {
    o.whole = image.size() >= 174848;
    // The error info follows the sectors written, one byte each, when any of them is not $01.
    const size_t written = image.size() % 256 == 0 ? image.size() / 256 : image.size() / 257;
    const bool info = image.size() % 256 != 0 || image.size() == 175531;
    const std::vector<uint8_t> inserted = disk.image();
    for (size_t i = 0; i < written; ++i) {
      const bool good = !info || static_cast<uint8_t>(image[256 * written + i]) == 0x01;
      const bool same = memcmp(image.data() + 256 * i, inserted.data() + 256 * i, 256) == 0;
      o.silent += good && !same;
      o.leftBad += !good;
      o.reloaded += map->everBad[i];
    }
    o.leftBad += kImportSectors - static_cast<int>(written);
    o.exact = o.whole && o.leftBad == 0 && o.silent == 0;
  }
  o.hostSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
  return o;
}

struct Job {
  int noise, preset, transfer;  // indices into kNoises, the presets run, kTransfers
  pid_t pid = -1;
  int fd = -1;
  Outcome outcome;
};

bool start(Job& job, const std::vector<const char*>& presets, const std::vector<uint8_t>* rom,
           const d64::Builder& disk) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  std::fflush(stdout);
  job.pid = fork();
  if (job.pid == 0) {
    close(pipeFds[0]);
    const Outcome o =
        importUnder(kNoises[job.noise], presets[job.preset], kTransfers[job.transfer], rom, disk);
    const ssize_t written = write(pipeFds[1], &o, sizeof o);
    _exit(written == sizeof o ? 0 : 1);
  }
  close(pipeFds[1]);
  if (job.pid < 0) {
    close(pipeFds[0]);
    return false;
  }
  job.fd = pipeFds[0];
  return true;
}

// A child writes its outcome just before it ends, and the pipe holds it whole, so it is read
// once the child is gone.
void finish(Job& job) {
  if (read(job.fd, &job.outcome, sizeof job.outcome) != sizeof job.outcome) job.outcome = {};
  close(job.fd);
  job.pid = -1;
}

// Keeps every processor busy: a new import starts as soon as one ends, since the rows differ
// in length by far more than their number.
void runAll(std::vector<Job>& jobs, const std::vector<const char*>& presets,
            const std::vector<uint8_t>* rom, const d64::Builder& disk) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t parallel = cores > 1 ? static_cast<size_t>(cores) : 1;
  size_t next = 0, running = 0;
  while (next < jobs.size() || running > 0) {
    while (running < parallel && next < jobs.size()) {
      if (start(jobs[next], presets, rom, disk)) ++running;
      ++next;
    }
    if (running == 0) continue;
    int status = 0;
    const pid_t ended = wait(&status);
    if (ended < 0) break;
    for (Job& j : jobs) {
      if (j.pid == ended) {
        finish(j);
        --running;
        break;
      }
    }
  }
}

std::string cell(const Outcome& o) {
  char text[64];
  if (!o.ran) return "no result";
  if (!o.synchronised) {
    std::snprintf(text, sizeof text, "sync failed, %.1f s", o.seconds);
    return text;
  }
  if (o.exact && o.reloaded == 0) {
    std::snprintf(text, sizeof text, "exact, %.1f s", o.seconds);
  } else {
    std::snprintf(text, sizeof text, "%d/%d/%d, %.1f s", o.reloaded, o.leftBad, o.silent,
                  o.seconds);
  }
  std::string s = text;
  if (!o.whole) s += " end";
  if (o.pacedFromTrack == 0) s += " P";
  if (o.pacedFromTrack > 0) s += " P" + std::to_string(o.pacedFromTrack);
  return s;
}

struct Summary {
  int silent = 0;
  std::vector<std::string> pacedNotExact;
};

Summary table(const std::vector<const char*>& presets, const std::vector<uint8_t>* rom,
              const d64::Builder& disk) {
  std::vector<Job> jobs;
  for (int n = 0; n < kNoiseCount; ++n) {
    for (int p = 0; p < static_cast<int>(presets.size()); ++p) {
      for (int t = 0; t < kTransferCount; ++t) jobs.push_back({n, p, t, -1, -1, Outcome{}});
    }
  }
  const auto wallStart = std::chrono::steady_clock::now();
  runAll(jobs, presets, rom, disk);
  const double wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  auto at = [&](int n, int p, int t) -> const Outcome& {
    return jobs[(n * presets.size() + p) * kTransferCount + t].outcome;
  };

  std::printf("High-speed imports under PC noise, %s (random data, 683 sectors)\n",
              rom ? "the drive's own firmware" : "the DOS model");
  Summary summary;
  double hostSeconds = 0, longestHost = 0;
  for (const Job& j : jobs) {
    hostSeconds += j.outcome.hostSeconds;
    longestHost = std::max(longestHost, j.outcome.hostSeconds);
    summary.silent += j.outcome.silent;
  }
  for (int p = 0; p < static_cast<int>(presets.size()); ++p) {
    std::printf("\nPC preset %s\n", presets[p]);
    std::printf("%-26s", "noise");
    for (const Transfer& t : kTransfers) std::printf(" %-24s", t.name);
    std::printf("\n");
    for (int n = 0; n < kNoiseCount; ++n) {
      std::printf("%-26s", kNoises[n].option);
      for (int t = 0; t < kTransferCount; ++t) std::printf(" %-24s", cell(at(n, p, t)).c_str());
      std::printf("\n");
      for (const int column : kPacedColumns) {
        const Outcome& paced = at(n, p, column);
        if (paced.exact) continue;
        summary.pacedNotExact.push_back(std::string(presets[p]) + " " + kNoises[n].option + " " +
                                        kTransfers[column].name + " (" + cell(paced) + ")");
      }
    }
  }
  std::printf(
      "\nexact: every sector the disk's and recorded good, none reloaded. R/B/S: sectors\n"
      "reloaded (shown bad after the track pass) / left bad (status other than $01 in the image,\n"
      "or not written) / silent (wrong but recorded good). end: the import ended early. P: auto\n"
      "went on paced from the start (the timed synchronisation failed); P12: from track 12 on.\n"
      "sync failed: the timed synchronisation failed and the import ended at once.\n");

  // A pause of the PC only lengthens a paced step, so a paced import should take its clean time
  // and the time the PC stood still, and hardly more; the rows where it stood still, and the
  // longest row of each preset, whatever made it long.
  for (const int column : kPacedColumns) {
    std::printf(
        "\nThe %s reader's [I] against the clean row and the time the PC was held up (its\n"
        "stalls, or the jitter's extra on each port access)\n\n",
        column == kWarpColumn ? "disk" : "job-queue, paced,");
    std::printf("%-8s %-26s %10s %10s %10s %16s %9s\n", "PC", "noise", "[I]", "clean", "held up",
                "clean + held up", "beyond");
    for (int p = 0; p < static_cast<int>(presets.size()); ++p) {
      const Outcome& clean = at(kCleanRow, p, column);
      int longest = kCleanRow;
      for (int n = 0; n < kNoiseCount; ++n) {
        if (at(n, p, column).seconds > at(longest, p, column).seconds) longest = n;
      }
      for (int n = 0; n < kNoiseCount; ++n) {
        const Outcome& o = at(n, p, column);
        if (o.stoppedSeconds <= 0 && n != longest) continue;
        const double bound = clean.seconds + o.stoppedSeconds;
        std::printf("%-8s %-26s %8.1f s %8.1f s %8.1f s %14.1f s %+8.1f%%%s%s\n", presets[p],
                    kNoises[n].option, o.seconds, clean.seconds, o.stoppedSeconds, bound,
                    100.0 * (o.seconds / bound - 1.0), n == longest ? "  the longest" : "",
                    o.whole ? "" : ", ended early");
      }
    }
  }
  std::printf(
      "\n%zu imports in %.0f s of wall time, %.0f s of host time in all (the longest %.1f s)\n\n",
      jobs.size(), wallSeconds, hostSeconds, longestHost);
  return summary;
}

// One cell in this process, with the program's transcript; 64 when the cell is not in the table.
int showCell(const std::string& which, const std::vector<uint8_t>* rom, const d64::Builder& disk) {
  const size_t second = which.rfind(',');
  const size_t first = second == std::string::npos ? second : which.rfind(',', second - 1);
  if (first == std::string::npos) return 64;
  const std::string row = which.substr(0, first),
                    preset = which.substr(first + 1, second - first - 1);
  const std::string transfer = which.substr(second + 1);
  const Noise* noise = nullptr;
  const Transfer* way = nullptr;
  for (const Noise& n : kNoises) noise = row == n.option ? &n : noise;
  for (const Transfer& t : kTransfers) way = transfer == t.name ? &t : way;
  if (!noise || !way || !simhost::findPreset(preset)) {
    std::fprintf(stderr, "bench_noise_bench: no cell %s\n", which.c_str());
    return 64;
  }
  ShowTranscript = true;
  const Outcome o = importUnder(*noise, preset.c_str(), *way, rom, disk);
  std::printf("\n%s: %s\n", which.c_str(), cell(o).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool onRom = false;
  const char* show = nullptr;
  std::vector<const char*> presets(std::begin(kAllPresets), std::end(kAllPresets));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rom") == 0) {
      onRom = true;
    } else if (std::strcmp(argv[i], "--pc") == 0 && i + 1 < argc) {
      presets.clear();
      for (char* name = std::strtok(argv[++i], ","); name; name = std::strtok(nullptr, ",")) {
        if (!simhost::findPreset(name)) {
          std::fprintf(stderr, "bench_noise_bench: no PC preset %s\n", name);
          return 64;
        }
        presets.push_back(name);
      }
    } else if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc) {
      show = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_noise_bench [--rom] [--pc PRESET,...] [--show ROW,PC,TRANSFER]\n");
      return 64;
    }
  }
  const std::vector<uint8_t>* rom = nullptr;
  if (onRom && !(rom = availableDriveRom())) {
    std::printf("bench_noise_bench --rom: skipped, %s\n", driveRomHowTo());
    return 0;
  }
  TempDir dir;  // the images are written here, and go with it
  if (dir.path().empty()) return 1;
  const d64::Builder disk = benchDisk();
  if (show) return showCell(show, rom, disk);
  const Summary s = table(presets, rom, disk);
  std::printf("Silent sectors in all rows: %d (must be 0).\n", s.silent);
  if (s.pacedNotExact.empty()) {
    std::printf("The paced transfer and the disk reader copied every row byte-exact.\n");
  } else {
    std::printf("Paced rows that are not byte-exact: %zu\n", s.pacedNotExact.size());
    for (const std::string& row : s.pacedNotExact) std::printf("  %s\n", row.c_str());
  }
  if (!rom) std::printf("\nThe drive's own firmware: bench_noise_bench --rom\n");
  return s.silent == 0 && s.pacedNotExact.empty() ? 0 : 1;
}
