// The host's own options. They start with "--" and are taken out before the program sees its
// arguments; everything else is the program's (its port numbers).
#pragma once

#include <string>
#include <vector>

#include "simulated_port.h"

namespace linuxhost {

struct HostOptions {
  bool help = false;
  bool listPorts = false;
  bool lineTest = false;
  bool keysGiven = false;
  std::string keys;         // scripted keys, as rivlane-sim takes them
  bool noRealtime = false;  // timed sections without real-time scheduling (for comparison)
  int reader = -1;          // the high-speed reader asked for (fast.h), -1: the program's own
  int transfer = -1;        // the high-speed transfer asked for (fast.h), -1: the program's own
  bool simulatedDrive = false;
  SimulatedDriveOptions simulated;
  std::vector<std::string> programArgs;  // argv[0] first
  std::string error;                     // a bad option: what was wrong
};

HostOptions parseHostOptions(int argc, char** argv);
const char* hostUsage();

}  // namespace linuxhost
