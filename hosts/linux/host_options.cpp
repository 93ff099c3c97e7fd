/*
 * Sorts the command line into the host's own options and the words left for the program, and holds
 * the help text. parseHostOptions walks argv once: a word that starts with "--" sets a field of
 * HostOptions, sometimes taking the next word as its value, and other words are passed on in
 * order. It stops at the first bad option with the error set, and checks which options go together
 * only after the whole line has been read.
 */
#include "host_options.h"

#include <cstdlib>

#include "fast/fast.h"

namespace linuxhost {

namespace {

// strtoull alone would read "" as 0 and stop quietly after the 5 of "5x"; the checks refuse both,
// and also values above 1,000,000,000, which covers overflow, since that yields the largest value.
// On failure *out is left as it was.
bool parseCount(const char* text, uint64_t* out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (!*text || *end || v > 1000000000ull) return false;
  *out = v;
  return true;
}

}  // namespace

HostOptions parseHostOptions(int argc, char** argv) {
  HostOptions o;
  o.programArgs.push_back(argc > 0 ? argv[0] : "rivlane");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      o.programArgs.push_back(a);
      continue;
    }
    // Takes the next word whatever it looks like, so "--keys --help" makes "--help" the keys; null
    // when the option is the last word.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // A value is fetched and checked inside the condition, so one that is missing or refused falls
    // through to the last else: "--port-cost 5x" ends as "bad option: --port-cost". The branches
    // with empty bodies have already stored their result.
    const char* v = nullptr;
    if (a == "--help") {
      o.help = true;
    } else if (a == "--list-ports") {
      o.listPorts = true;
    } else if (a == "--line-test") {
      o.lineTest = true;
    } else if (a == "--keys" && (v = value())) {
      o.keys = v;
      o.keysGiven = true;
    } else if (a == "--transfer" && (v = value()) && (o.transfer = transferChoiceNamed(v)) >= 0) {
    } else if (a == "--reader" && (v = value()) && (o.reader = readerChoiceNamed(v)) >= 0) {
    } else if (a == "--no-realtime") {
      o.noRealtime = true;
    } else if (a == "--simulated-drive") {
      o.simulatedDrive = true;
    } else if (a == "--disk" && (v = value())) {
      o.simulated.diskPath = v;
    } else if (a == "--rom" && (v = value())) {
      o.simulated.romPath = v;
    } else if (a == "--no-cable") {
      o.simulated.cable = false;
    } else if (a == "--port-cost" && (v = value()) && parseCount(v, &o.simulated.portCostNs)) {
    } else {
      o.error = "bad option: " + a;
      return o;
    }
  }
  // Judged by values that differ from the defaults, so 1000 must stay equal to the default of
  // portCostNs, or a run without options would be refused. Coming after the loop, it lets
  // --simulated-drive stand anywhere on the line.
  const bool simulatedOnly = !o.simulated.diskPath.empty() || !o.simulated.romPath.empty() ||
                             !o.simulated.cable || o.simulated.portCostNs != 1000;
  if (simulatedOnly && !o.simulatedDrive)
    o.error = "--disk, --rom, --no-cable and --port-cost go with --simulated-drive";
  return o;
}

const char* hostUsage() {
  return "usage: rivlane [options] [1|2|3]...\n"
         "Copies 1541 disks over a parallel-port cable; 1, 2, 3 pick LPT1 to LPT3.\n\n"
         "  --keys TEXT        scripted keys, as rivlane-sim takes them ({CR}, {ESC}, {@S})\n"
         "  --simulated-drive  no hardware: the port is wired to a simulated cable and 1541\n"
         "                     living in real time (LPT1 at 378)\n"
         "  --disk FILE        with --simulated-drive: the D64 image in the drive\n"
         "  --rom FILE         with --simulated-drive: the drive runs this 1541 DOS ROM\n"
         "  --no-cable         with --simulated-drive: nothing plugged into the port\n"
         "  --port-cost NS     with --simulated-drive: real time one port access takes\n"
         "                     (default 1000)\n"
         "  --transfer WAY     the high-speed transfer: timed, paced, or auto (default):\n"
         "                     timed where the PC keeps its timing, paced where not\n"
         "  --reader WHICH     the high-speed reader: warp (the drive reads the disk\n"
         "                     itself), jobs (through the DOS's job queue), or auto\n"
         "                     (default): warp on a 1541 where the paced transfer may run\n"
         "  --no-realtime      timed sections without real-time scheduling (to compare)\n"
         "  --list-ports       the parallel ports the kernel lists, as LPT1 to LPT3\n"
         "  --line-test        pulls and releases each line of the cable on LPT1 (or the\n"
         "                     port a 1, 2 or 3 names) and says what came back; exit 0\n"
         "                     when all is well, 1 when a check failed\n"
         "  --help             this text\n\n"
         "Exit codes: 0 done; 1 a bad port argument or a failed line test; 2 no such port,\n"
         "or the port cannot be used (the reason is printed); 3 the scripted or piped keys\n"
         "ran out; 64 a bad option; 128 + N ended by signal N (130 Ctrl-C, 143 SIGTERM).\n";
}

}  // namespace linuxhost
