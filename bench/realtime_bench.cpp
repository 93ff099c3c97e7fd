// rivlane on this machine in real time, with its port wired to the simulated drive: whole imports
// timed by the wall clock, with and without real-time scheduling, on an idle machine and with a
// busy loop on every processor; against the virtual time rivlane-sim gives for the same import.
// Each image is compared with the disk: sectors left bad, and sectors called good that are
// wrong (which must be 0).
//
//   bench_realtime_bench            [I] with either reader, real-time scheduling, idle and loaded
//                                   (about 6 min)
//   bench_realtime_bench --all      also without real-time scheduling, and [F] (about 45 min)
//   bench_realtime_bench --rom      on the drive's own firmware (needs the ROM)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

struct Outcome {
  double seconds = 0;
  bool synchronised = true;
  int reloadTracks = 0;  // tracks with a reload pass ([I]) or sectors reloaded ([F])
  int leftBad = 0;
  int wrongButGood = 0;
  bool complete = false;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An import cut short leaves a whole image too, its sectors not read marked $0F ("not
// received"): the run is complete only when none is.
void judge(const std::string& image, const std::vector<uint8_t>& source, Outcome* o) {
  constexpr char kNotReceived = 0x0F;
  o->complete = image.size() == d64::kImageSize || image.size() == d64::kImageSizeWithErrors;
  if (!o->complete) return;
  const bool info = image.size() == d64::kImageSizeWithErrors;
  if (info) o->complete = image.find(kNotReceived, d64::kImageSize) == std::string::npos;
  for (int i = 0; i < d64::kSectors; ++i) {
    const bool good = !info || image[d64::kImageSize + i] == 1;
    const bool same = std::memcmp(image.data() + i * 256, source.data() + i * 256, 256) == 0;
    if (!good) ++o->leftBad;
    if (good && !same) ++o->wrongButGood;
  }
}

// A busy loop on every processor, for as long as the object lives.
class Load {
 public:
  explicit Load(bool on) {
    if (!on) return;
    for (long i = sysconf(_SC_NPROCESSORS_ONLN); i > 0; --i) {
      pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

double wall(const std::vector<std::string>& args, SimRun* run) {
  auto start = std::chrono::steady_clock::now();
  *run = runProgram("rivlane", args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double lastLogTime(const std::string& path) {
  std::vector<LogEvent> log = readLog(path);
  return log.empty() ? 0 : log.back().at;
}

}  // namespace

int main(int argc, char** argv) {
  bool all = false, rom = false;
  for (int i = 1; i < argc; ++i) {
    all = all || std::strcmp(argv[i], "--all") == 0;
    rom = rom || std::strcmp(argv[i], "--rom") == 0;
  }
  if (rom && !availableDriveRom()) {
    std::printf("bench_realtime_bench --rom: %s\n", driveRomHowTo());
    return 0;
  }
  TempDir dir;
  d64::Builder disk("REAL TIME", "RT");
  disk.fillFreeRandom(2024);
  std::string reason;
  if (!disk.save("disk.d64", &reason)) return 1;
  const std::vector<uint8_t> source = disk.image(false);
  std::vector<std::string> drive = {"--disk", "disk.d64"};
  if (rom) drive.insert(drive.end(), {"--rom", testDriveRomPath()});

  std::printf("rivlane in real time against the simulated drive (%s), %ld processors\n",
              rom ? "the drive's own ROM" : "DOS model", sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-9s %-14s %-6s %9s %9s %7s %8s %8s %11s\n", "mode", "scheduling", "load", "wall s",
              "virtual s", "ratio", "reloads", "left bad", "wrong-good");
  struct Import {
    char mode;
    const char* name;
    std::vector<std::string> options;
  };
  std::vector<Import> imports = {{'I', "[I] warp", {"--reader", "warp"}},
                                 {'I', "[I] jobs", {"--reader", "jobs"}}};
  if (all) imports.push_back({'F', "[F]", {}});
  for (const Import& import : imports) {
    const char mode = import.mode;
    // The import alone: each run less its start-up and exit.
    std::vector<std::string> simArgs = drive;
    simArgs.insert(simArgs.end(), {"--log", "x.log", "--keys", "X"});
    runProgram("rivlane-sim", simArgs);
    const double simStart = lastLogTime("x.log");
    simArgs = drive;
    simArgs.insert(simArgs.end(), import.options.begin(), import.options.end());
    const std::string keys = std::string(1, mode) + "BENCH{CR}{CR}X";
    simArgs.insert(simArgs.end(), {"--log", "i.log", "--keys", keys});
    std::remove("BENCH.D64");  // an image left by the last row would be asked about
    runProgram("rivlane-sim", simArgs);
    const double virtualSeconds = lastLogTime("i.log") - simStart;
    for (bool realtime : {true, false}) {
      if (!realtime && !all) continue;
      for (bool loaded : {false, true}) {
        std::vector<std::string> args = {"--simulated-drive"};
        args.insert(args.end(), drive.begin(), drive.end());
        args.insert(args.end(), import.options.begin(), import.options.end());
        if (!realtime) args.push_back("--no-realtime");
        Outcome o;
        SimRun run;
        std::remove("BENCH.D64");
        {
          Load load(loaded);
          std::vector<std::string> startOnly = args;
          startOnly.insert(startOnly.end(), {"--keys", "X"});
          const double start = wall(startOnly, &run);
          args.insert(args.end(), {"--keys", keys});
          o.seconds = wall(args, &run) - start;
        }
        o.synchronised = run.out.find("Synchronization failed !") == std::string::npos;
        o.reloadTracks = static_cast<int>(
            count(run.out, mode == 'I' ? "Reloading bad sectors." : "Bad IO - reloading sector."));
        judge(readWholeFile("BENCH.D64"), source, &o);
        char ratio[16] = "-";
        if (o.synchronised && o.complete)
          std::snprintf(ratio, sizeof ratio, "%+.1f%%",
                        100.0 * (o.seconds - virtualSeconds) / virtualSeconds);
        std::printf("%-9s %-14s %-6s %9.1f %9.1f %7s %8d %8d %11d%s\n", import.name,
                    realtime ? "SCHED_FIFO" : "ordinary", loaded ? "loaded" : "idle", o.seconds,
                    virtualSeconds, ratio, o.reloadTracks, o.leftBad, o.wrongButGood,
                    !o.synchronised ? "  synchronisation failed"
                    : !o.complete   ? "  image incomplete"
                    : run.out.find("using the paced transfer") != std::string::npos
                        ? "  paced (the timed synchronisation refused this PC)"
                    : run.out.find("goes on with the paced transfer") != std::string::npos
                        ? "  timed, then paced"
                    : mode == 'I' && import.options[1] == std::string("warp") ? "  disk reader"
                                                                              : "  timed");
        std::fflush(stdout);
      }
    }
  }
  std::printf("reloads: [I] tracks with a reload pass, [F] sector attempts repeated\n");
  return 0;
}
