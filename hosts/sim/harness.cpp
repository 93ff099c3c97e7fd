// rivlane-sim [options] [-- program arguments]: the program on a simulated PC with a simulated
// cable, serial bus and 1541.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/run_end.h"
#include "fast/fast.h"
#include "sim/disk/surface.h"
#include "sim/simpc.h"

namespace simhost {

namespace {

// The preset list is printed from the table itself, so a new preset appears here without a change
// to the text. The pieces around it are printf formats, so a percent sign added to them has to be
// doubled.
void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: rivlane-sim [options] [-- program arguments]\n"
               "Runs Rivlane on a simulated PC with a simulated 1541 at device 8.\n\n"
               "  --lpt1 HEX, --lpt2 HEX, --lpt3 HEX  BIOS port table (default 378, 0, 0)\n"
               "  --cable HEX        base address the cable is plugged into (default 378)\n"
               "  --no-cable         no cable at all\n"
               "  --pc PRESET        PC speed (default %s):\n",
               kDefaultPreset);
  for (const PcPreset& p : pcPresets())
    std::fprintf(out, "                       %-8s %s\n", p.name, p.description);
  std::fprintf(out,
               "  --jitter NS        random extra cost of up to NS ns on every port access\n"
               "  --port-ns NS       every port access costs NS ns (default: the preset's, 1000)\n"
               "  --stall US/MS      an interrupt holds the PC for US microseconds, on average\n"
               "                     every MS milliseconds, when the program has interrupts\n"
               "                     enabled (held off while they are disabled)\n"
               "  --smi US/MS        the same, but nothing holds it off (system management mode)\n"
               "  --smi US/MS/periodic  exactly every MS ms (real-time throttling: 50000/1000)\n"
               "  --transfer WAY     the high-speed transfer: timed, paced, or auto (default):\n"
               "                     timed where the PC keeps its timing, paced where not\n"
               "  --reader WHICH     the high-speed reader: warp (the drive reads the disk\n"
               "                     itself), jobs (through the DOS's job queue), or auto\n"
               "                     (default): warp on a 1541 where the paced transfer may run\n"
               "  --keys TEXT        scripted keys: {@S} types the next key at virtual second S,\n"
               "                     {ESC} {CR} {NUL} name bytes 27, 13, 0; a word for a word\n"
               "                     prompt is typed with its line end (\\n or {CR})\n"
               "  --screens DIR      write the screen to DIR/NNNN.txt whenever the program waits\n"
               "                     for a key\n"
               "  --disk FILE        D64 image in the drive (default: a built-in demo disk), or a\n"
               "                     G64 (a file that begins with GCR-1541), whose tracks and\n"
               "                     half-tracks are the surface as they stand (needs --rom)\n"
               "  --rom FILE         the drive runs this 16 KiB DOS ROM (1541, $C000-$FFFF)\n"
               "                     instead of the built-in DOS model\n"
               "  --seed N           the disk surface's seed: each track's angle on\n"
               "                     the disk and the wobble's period (0.5-2 s) and phase; the\n"
               "                     default 0 gives the fixed angles and a 1 s period\n"
               "  --rpm R            the motor's mean speed in revolutions a minute, 250-350\n"
               "                     (default 300)\n"
               "  --wobble W         the speed swings slowly W rpm either side of it, at most a\n"
               "                     tenth of R (default 0)\n"
               "  --no-drive         no drive on the bus\n"
               "  --bus-device N     a second device beside the drive, at number N (4-30, not\n"
               "                     8), that only listens, as a printer does\n"
               "  --vcd FILE         write the bus lines as a Value Change Dump\n"
               "  --log FILE         write tones, faults and the exit with their virtual times\n"
               "  --clock HH:MM:SS   DOS time of day at start (default 12:00:00)\n"
               "  --fault KNOB       drive and cable faults for tests:\n"
               "                       stop-mid-byte=N   the drive freezes in the middle of the\n"
               "                                         byte it talks after N bytes\n"
               "                       stall-before-byte=N  the drive, ready to talk the byte\n"
               "                                         after N, never sends it\n"
               "                       deaf-listener=N   the drive stops in the middle of the\n"
               "                                         data byte it hears after N\n"
               "                       jam-data=N        the drive pulls DATA in the middle of\n"
               "                                         the data byte it hears after N\n"
               "                       no-turnaround     the drive never talks after TALK\n"
               "                       slow-talker=US    the drive holds off US microseconds\n"
               "                                         before the bits of every byte it talks\n"
               "                       no-handshake      the drive program never sees the PC's\n"
               "                                         handshake\n"
               "                       vanish-at=S       the drive is switched off at second S\n"
               "                       flip-samples=N    every N-th single read of the cable's\n"
               "                                         control port has DATA flipped\n"
               "                       flip-chance=P     each single read of it has DATA flipped\n"
               "                                         with probability P\n"
               "                       flip-from=S       the flips of either start at second S\n"
               "                       flip-until=S      and end at second S (a burst of noise)\n"
               "                       fast-timer=F      the PC's timer runs F times too fast:\n"
               "                                         the paced transfer's waits end early\n"
               "  --help             this text\n\n"
               "Exit code: the program's (0, 1 bad parameter, 2 port not available); 3 when\n"
               "the keys ran out while the program waited for input; 64 on bad options;\n"
               "128 + N when signal N ended the run.\n");
}

bool parseHex(const char* text, uint16_t* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 16);
  // The three tests refuse an empty text, trailing characters and a number above 16 bits. "378"
  // gives 0x378, while "378h" stops at the h and fails. The output is written only on success, so
  // a default survives a failed parse.
  if (!*text || *end || v > 0xFFFF) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

// Every number of an option is a count, a time or a probability: NaN and infinity are none of
// them (they would compare false against every bound and become 0 or worse in a conversion), and
// nothing useful lies beyond a billion, which every conversion to nanoseconds still holds.
constexpr double kLargestNumber = 1e9;

// Zero passes here; an option that cannot take zero, such as --port-ns or a stall, tests for it
// itself.
bool usableNumber(double v) {
  return std::isfinite(v) && v >= 0 && v <= kLargestNumber;
}

bool parseNumber(const char* text, double* out) {
  char* end = nullptr;
  // strtod() also accepts "1e3", which gives 1000, and the words "nan" and "inf", which are read
  // to their end without complaint and are stopped only by usableNumber().
  double v = std::strtod(text, &end);
  if (!*text || *end || !usableNumber(v)) return false;
  *out = v;
  return true;
}

// "US/MS": a stall's length in microseconds and the mean time between stalls in milliseconds;
// "US/MS/periodic": exactly that often.
bool parseStalls(const char* text, bool smi, Stalls* out) {
  static constexpr char kPeriodic[] = "/periodic";
  std::string numbers = text;
  // Where the suffix would begin. sizeof counts the closing zero byte, so the suffix is 9
  // characters: "50000/1000/periodic" has 19, the tail starts at 10 and "50000/1000" remains. A
  // shorter text gives 0 and is compared whole, which cannot match.
  const size_t tail =
      numbers.size() >= sizeof kPeriodic - 1 ? numbers.size() - (sizeof kPeriodic - 1) : 0;
  out->periodic = numbers.compare(tail, std::string::npos, kPeriodic) == 0;
  if (out->periodic) numbers.erase(tail);
  double us = 0, ms = 0;
  char extra = 0;
  // The %c is there to fail: sscanf() returns exactly 2 only when nothing follows the second
  // number. Zero is refused for both, as a stall needs a length and a spacing. "50000/1000"
  // becomes 50,000,000 ns in every 1,000,000,000 ns, a twentieth of the time.
  if (std::sscanf(numbers.c_str(), "%lf/%lf%c", &us, &ms, &extra) != 2 || !usableNumber(us) ||
      !usableNumber(ms) || us == 0 || ms == 0)
    return false;
  out->lengthNs = us * 1000;
  out->everyNs = ms * 1e6;
  out->smi = smi;
  return true;
}

// A device number for a second device on the bus: 4 to 30, and not the drive's 8.
bool parseBusDevice(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Number 31 is no device on the serial bus: its codes are the UNLISTEN and UNTALK commands,
  // hence the upper bound of 30. A number too large for a long is clamped by strtol() and so fails
  // the same test.
  if (!*text || *end || v < 4 || v > 30 || v == 8) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parseSeed(const char* text, uint64_t* out) {
  char* end = nullptr;
  // strtoull() sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like one.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // A leading minus is refused by hand because strtoull() would wrap "-1" round to the largest
  // 64-bit value and report nothing. The billion limit of the other numbers does not apply here: a
  // seed may use all 64 bits.
  if (!*text || *end || *text == '-' || errno == ERANGE) return false;
  *out = v;
  return true;
}

constexpr double kMinRpm = 250, kMaxRpm = 350;

// Both drives turn the same board's surface; the DOS model's controller finds sectors where the
// DOS's format puts them, which a G64's tracks need not keep. The speeds must keep it turning.
const char* surfaceProblem(const SimConfig& c, bool rom) {
  // Runs after all options are read and the disk is loaded, because each rule joins two settings
  // that may come in either order on the command line.
  if (!rom && c.g64) {
    return "G64 disks need --rom: the DOS model reads sectors where the DOS's format has them";
  }
  if (c.surface.rpm < kMinRpm || c.surface.rpm > kMaxRpm) return "--rpm must be 250-350";
  // The bound follows the chosen speed: at 300 rpm the wobble may be 30, so the disk turns at 270
  // to 330; at the lowest mean of 250 it never falls below 225.
  if (c.surface.wobble > c.surface.rpm / 10) return "--wobble must be at most a tenth of --rpm";
  return nullptr;
}

bool parseClock(const char* text, uint32_t* out) {
  unsigned h = 0, m = 0, s = 0;
  char extra = 0;
  // The trailing %c rejects anything after the seconds. Single digits are accepted: "7:5:0" gives
  // 25500 seconds, and the largest time, 23:59:59, gives 86399.
  if (std::sscanf(text, "%u:%u:%u%c", &h, &m, &s, &extra) != 3 || h > 23 || m > 59 || s > 59)
    return false;
  *out = h * 3600 + m * 60 + s;
  return true;
}

// Sets one field of the configuration for each call, so several --fault options add up and a
// repeated knob takes its last value. Returns false for an unknown name, for a missing or unusable
// number, and for a number given to a knob that takes none.
bool parseFault(const std::string& knob, SimConfig& c) {
  std::string name = knob, value;
  size_t eq = knob.find('=');
  if (eq != std::string::npos) {
    name = knob.substr(0, eq);
    value = knob.substr(eq + 1);
  }
  double v = 0;
  // An empty value is not parsed, so "jam-data=" counts as having no number and is refused.
  const bool hasValue = !value.empty() && parseNumber(value.c_str(), &v);
  // Counts are cut to whole numbers, so flip-samples asks for at least 1 to keep the result from
  // being 0. Times become nanoseconds: slow-talker=200 gives 200,000 and vanish-at=2.5 gives
  // 2,500,000,000. The largest number parseNumber() lets through, a billion seconds, becomes 1e18
  // and still fits in 64 signed bits.
  if (name == "no-turnaround" && value.empty())
    c.faults.noTurnaround = true;
  else if (name == "no-handshake" && value.empty())
    c.faults.noHandshake = true;
  else if (name == "stop-mid-byte" && hasValue)
    c.faults.stopMidByteAfter = static_cast<long>(v);
  else if (name == "stall-before-byte" && hasValue)
    c.faults.stallBeforeByte = static_cast<long>(v);
  else if (name == "deaf-listener" && hasValue)
    c.faults.deafAfter = static_cast<long>(v);
  else if (name == "jam-data" && hasValue)
    c.faults.jamDataAfter = static_cast<long>(v);
  else if (name == "slow-talker" && hasValue)
    c.faults.slowTalker = static_cast<sim::Nanos>(v * 1000);
  else if (name == "vanish-at" && hasValue)
    c.faults.vanishAt = static_cast<sim::Nanos>(v * 1e9);
  else if (name == "flip-samples" && hasValue && v >= 1)
    c.flipEvery = static_cast<uint64_t>(v);
  else if (name == "flip-chance" && hasValue && v > 0 && v <= 1)
    c.flipChance = v;
  else if (name == "flip-from" && hasValue && v >= 0)
    c.flipFrom = static_cast<sim::Nanos>(v * 1e9);
  else if (name == "flip-until" && hasValue && v > 0)
    c.flipUntil = static_cast<sim::Nanos>(v * 1e9);
  else if (name == "fast-timer" && hasValue && v >= 1)
    c.timerSpeedup = v;
  else
    return false;
  return true;
}

// Returns the exit code for bad usage, so a caller can report and leave in one statement. A null
// value, as when an option stands last without its argument, drops the colon: "--rpm" alone prints
// "rivlane-sim: bad rpm".
int bad(const char* what, const char* value) {
  std::fprintf(stderr, "rivlane-sim: %s%s%s\n", what, value ? ": " : "", value ? value : "");
  std::fprintf(stderr, "Try rivlane-sim --help.\n");
  return 64;
}

// The files the run writes are tried before it starts, so that a path that cannot be written is
// refused like a bad option instead of a run whose log, dump or screens are silently missing.
// Returns the reason, or "" when every one can be written. A log and a dump are made (empty) as
// the run would make them; the screens' folder is made when it is missing.
std::string unwritableOutput(const SimConfig& c) {
  for (const auto& [path, what] : {std::pair{c.logPath, "--log"}, std::pair{c.vcdPath, "--vcd"}}) {
    if (path.empty()) continue;
    // Opening with "w" empties a file that is already there, so this check itself discards an
    // earlier run's log or dump.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return std::string(what) + " cannot write " + path + ": " + std::strerror(errno);
    std::fclose(file);
  }
  if (c.screensDir.empty()) return "";
  std::error_code failed;
  // The error_code form reports a failure instead of throwing, and a folder that already exists is
  // no failure. Missing parent folders are made too.
  std::filesystem::create_directories(c.screensDir, failed);
  if (failed) return "--screens cannot make " + c.screensDir + ": " + failed.message();
  if (!std::filesystem::is_directory(c.screensDir, failed))
    return "--screens " + c.screensDir + " is not a folder";
  // Creating a file in a folder takes both write and search permission, so write permission alone
  // is not enough.
  if (::access(c.screensDir.c_str(), W_OK | X_OK) != 0)
    return "--screens cannot write into " + c.screensDir + ": " + std::strerror(errno);
  return "";
}

}  // namespace

// Works in stages: read the options, load the disk, check the combination, load the ROM, try the
// output files, choose the front end, then build the PC and run the program on it. A problem in a
// stage before the PC is built returns 64, so the program never starts with half its settings.
// Only what needs no other option is checked inside the loop.
int runHarness(int argc, char** argv) {
  // First: which signals were ignored when the run started (nohup).
  host::EndingSignals endings("rivlane-sim");
  SimConfig config;
  // The default has to be a name that findPreset() knows, since the pointer is used here without a
  // test.
  config.preset = *findPreset(kDefaultPreset);
  // These two are globals that the program reads, not part of the configuration, so they are set
  // on each call and do not carry over a choice from an earlier one.
  FastTransferChoice = TransferAuto;
  FastReaderChoice = ReaderAuto;
  std::string keys, diskPath, romPath;
  // Kept apart from the text because an empty script, --keys "", is still a script and must not
  // fall back to the terminal.
  bool keysGiven = false;
  std::vector<char*> programArgs;
  programArgs.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i past the value it returns, or returns null at the end of the line and leaves i
    // alone. Callers keep the result in v even on failure, so that bad() can show the offending
    // text.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    // What follows belongs to the program and is copied unread, so even a --help there reaches the
    // program and not this parser.
    if (a == "--") {
      for (++i; i < argc; ++i) programArgs.push_back(argv[i]);
      break;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else if (a == "--lpt1" || a == "--lpt2" || a == "--lpt3") {
      // Character 5 is the port's digit: for "--lpt2" it is '2', and '2' - '1' is index 1.
      if (!(v = next()) || !parseHex(v, &config.lpt[a[5] - '1'])) return bad("bad port address", v);
    } else if (a == "--cable") {
      if (!(v = next()) || !parseHex(v, &config.cableBase)) return bad("bad port address", v);
    } else if (a == "--no-cable") {
      config.cable = false;
    } else if (a == "--pc") {
      const PcPreset* p = (v = next()) ? findPreset(v) : nullptr;
      if (!p) return bad("unknown PC preset", v);
      // Only the preset is replaced. --port-ns is held in a field of its own, so the order of the
      // two options does not matter.
      config.preset = *p;
    } else if (a == "--jitter") {
      if (!(v = next()) || !parseNumber(v, &config.jitterNs)) return bad("bad jitter", v);
    } else if (a == "--port-ns") {
      if (!(v = next()) || !parseNumber(v, &config.portNs) || config.portNs <= 0)
        return bad("bad port access time", v);
    } else if (a == "--stall" || a == "--smi") {
      // Both options fill the same field, so a later one replaces an earlier one; a run has one
      // kind of stall at a time.
      if (!(v = next()) || !parseStalls(v, a == "--smi", &config.stalls))
        return bad("bad stalls (US/MS)", v);
    } else if (a == "--transfer") {
      // The name lookup gives a negative number for an unknown word. It is stored before it is
      // tested, which does no harm since the run ends at once.
      if (!(v = next()) || (FastTransferChoice = transferChoiceNamed(v)) < 0)
        return bad("bad transfer (timed, paced or auto)", v);
    } else if (a == "--reader") {
      if (!(v = next()) || (FastReaderChoice = readerChoiceNamed(v)) < 0)
        return bad("bad reader (warp, jobs or auto)", v);
    } else if (a == "--keys") {
      if (!(v = next())) return bad("--keys needs a text", nullptr);
      keys = v;
      keysGiven = true;
    } else if (a == "--screens") {
      if (!(v = next())) return bad("--screens needs a folder", nullptr);
      config.screensDir = v;
    } else if (a == "--disk") {
      if (!(v = next())) return bad("--disk needs a file", nullptr);
      // Only the path is kept. Whether a disk is acceptable depends on --rom, which may come later
      // on the line.
      diskPath = v;
    } else if (a == "--rom") {
      if (!(v = next())) return bad("--rom needs a file", nullptr);
      romPath = v;
    } else if (a == "--seed") {
      if (!(v = next()) || !parseSeed(v, &config.surface.seed)) return bad("bad seed", v);
    } else if (a == "--rpm") {
      if (!(v = next()) || !parseNumber(v, &config.surface.rpm)) return bad("bad rpm", v);
    } else if (a == "--wobble") {
      if (!(v = next()) || !parseNumber(v, &config.surface.wobble)) return bad("bad wobble", v);
    } else if (a == "--no-drive") {
      config.drive = false;
    } else if (a == "--bus-device") {
      if (!(v = next()) || !parseBusDevice(v, &config.busDevice))
        return bad("bad device number (4-30, not 8)", v);
    } else if (a == "--vcd") {
      if (!(v = next())) return bad("--vcd needs a file", nullptr);
      config.vcdPath = v;
    } else if (a == "--log") {
      if (!(v = next())) return bad("--log needs a file", nullptr);
      config.logPath = v;
    } else if (a == "--clock") {
      if (!(v = next()) || !parseClock(v, &config.clockStartSeconds)) return bad("bad clock", v);
    } else if (a == "--fault") {
      if (!(v = next()) || !parseFault(v, config))
        return bad("unknown fault, or a bad value for it", v);
    } else {
      // This also catches plain words: without a preceding "--", an argument meant for the program
      // is refused here.
      return bad("unknown option", argv[i]);
    }
  }
  if (diskPath.empty()) {
    config.disk = sim::DiskImage::demo();
  } else if (sim::G64Image::fileIsG64(diskPath)) {
    std::string reason;
    // The reasons name the file.
    if (!config.g64.emplace().loadFile(diskPath, &reason)) return bad(reason.c_str(), nullptr);
    // The sectors are decoded from the tracks, so the configuration also holds an ordinary disk
    // image beside the raw surface.
    config.disk = sim::DiskSurface::fromG64(*config.g64).decodedImage();
  } else {
    std::string reason;
    if (!config.disk.loadFile(diskPath, &reason)) return bad(reason.c_str(), nullptr);
  }
  if (const char* problem = surfaceProblem(config, !romPath.empty())) return bad(problem, nullptr);

  if (!romPath.empty()) {
    // Some faults are built into the DOS model, so with a ROM they are refused instead of being
    // silently without effect.
    if (config.faults.needModel()) {
      return bad(
          "that --fault needs the built-in DOS model; with --rom only no-handshake, "
          "vanish-at, fast-timer and the flip knobs",
          nullptr);
    }
    std::string reason;
    if (!sim::loadDriveRom(romPath, &config.rom, &reason))
      return bad(reason.c_str(), romPath.c_str());
    const uint32_t crc = sim::crc32(config.rom.data(), config.rom.size());
    // A different checksum brings only a note, so a changed or another version of the ROM can
    // still be run.
    if (crc != sim::kKnownRomCrc) {
      std::fprintf(stderr,
                   "rivlane-sim: note: the drive ROM's CRC32 is %08X, not the known 1541 DOS 2.6 "
                   "(%08X); running it anyway\n",
                   crc, sim::kKnownRomCrc);
    }
  }

  // Placed after the checks above because it empties existing files: a run refused for a bad
  // option, disk or ROM leaves the last log as it was. Before the front end, so the message is
  // printed while the terminal is still in its ordinary state.
  if (std::string reason = unwritableOutput(config); !reason.empty())
    return bad(reason.c_str(), nullptr);

  std::unique_ptr<host::FrontEnd> frontEnd;
  // A script wins even on a terminal. Without one, a terminal gets the interactive front end, and
  // redirected input or output gets a headless one with no scripted keys.
  if (keysGiven) {
    try {
      // The script is parsed here, and a malformed one throws; the exception becomes an ordinary
      // bad-option message and exit code 64.
      frontEnd = host::makeHeadless(keys, false);
    } catch (const std::invalid_argument& e) {
      return bad("bad --keys text", e.what());
    }
  } else if (host::isTerminal()) {
    frontEnd = host::makeTerminal();
  } else {
    frontEnd = host::makeHeadless("", true);
  }
  // Both arguments are moved from, so neither config nor frontEnd may be used below this line.
  SimPc pc(std::move(config), std::move(frontEnd));
  // Over the terminal's handlers: it puts the terminal back itself, and says what ended the run.
  endings.install(nullptr, nullptr);

  // The program finds its machine through this global pointer, so it must be set before
  // rivlaneMain() and cleared before pc, a local, is destroyed.
  setPlatform(&pc);
  // argv ends with a null pointer that argc does not count, hence the -1 below. For "-- -x 5" the
  // list holds the program name, "-x", "5" and null: four entries, and argc is 3.
  programArgs.push_back(nullptr);
  int code = rivlaneMain(static_cast<int>(programArgs.size()) - 1, programArgs.data());
  // What the program left in the output buffer is written out before the simulated PC closes the
  // run.
  std::fflush(stdout);
  pc.finish(code);
  setPlatform(nullptr);

  return code;
}

}  // namespace simhost
