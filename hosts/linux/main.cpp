// rivlane on a real Linux PC: chooses the port access, prepares the timed sections, the speaker
// and the console, runs the program and puts everything back.
//
// Start-up notes (the port access, and what is not permitted) go to standard error before the
// console is taken over, so that they stay apart from the program's own screen and transcript.
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"
#include "deferred_port.h"
#include "host_options.h"
#include "linux_platform.h"
#include "port_access.h"
#include "port_table.h"
#include "realtime.h"
#include "shell/platform.h"
#include "simulated_port.h"
#include "speaker.h"

int main(int argc, char** argv) {
  using namespace linuxhost;

  // A file-size limit makes a write fail (a "Write error" of the import), not a kill.
  signal(SIGXFSZ, SIG_IGN);
  HostOptions options = parseHostOptions(argc, argv);
  if (options.help) {
    fputs(hostUsage(), stdout);
    return 0;
  }
  if (options.listPorts) {
    const std::vector<ListedPort> listed = listParallelPorts();
    if (listed.empty()) printf("The kernel lists no parallel port (%s).\n", kParportListing);
    for (size_t i = 0; i < listed.size(); ++i) {
      const char* lpt = i == 0 ? "LPT1" : i == 1 ? "LPT2" : i == 2 ? "LPT3" : "-";
      printf("%s  parport%d  base %X\n", lpt, listed[i].number, listed[i].base);
    }
    return 0;
  }
  if (!options.error.empty()) {
    fprintf(stderr, "rivlane: %s\nTry rivlane --help.\n", options.error.c_str());
    return 64;
  }

  // The BIOS table comes from the kernel's listing alone; the port itself is opened at the
  // program's first access.
  std::vector<ListedPort> ports;
  std::array<uint16_t, 3> biosTable{SimulatedPortAccess::kBase, 0, 0};
  if (!options.simulatedDrive) {
    ports = listParallelPorts();
    biosTable = biosPortTable(ports);
  }
  // A simulated drive is no hardware: its disk and ROM are checked before anything else.
  std::unique_ptr<SimulatedPortAccess> simulated;
  if (options.simulatedDrive) {
    std::string reason;
    simulated = SimulatedPortAccess::open(options.simulated, &reason);
    if (!simulated) {
      fprintf(stderr, "rivlane: %s\n", reason.c_str());
      return 64;
    }
  }
  auto open = [&]() {
    if (!simulated) return choosePortAccess(ports, "/dev", AccessCalls::system());
    AccessChoice choice;
    choice.line = std::string("Port access: a simulated cable and 1541 (") +
                  (options.simulated.romPath.empty() ? "DOS model" : "the drive's own ROM") +
                  ") in real time at 378; no hardware is touched";
    choice.access = std::move(simulated);
    return choice;
  };
  auto opened = [](const AccessChoice& choice) {
    fprintf(stderr, "%s\n", choice.line.c_str());
    for (const std::string& note : choice.notes) fprintf(stderr, "%s\n", note.c_str());
    fflush(stderr);
  };
  DeferredPortAccess access(open, opened);

  RealtimeCalls calls = RealtimeCalls::system();
  if (options.noRealtime) calls.setPolicy = [](int, const sched_param*) { return -1; };
  Realtime realtime(calls);
  std::vector<std::string> notes;
  if (std::string note = realtime.probe(); !note.empty()) notes.push_back(note);
  std::string speakerNote;
  std::unique_ptr<Speaker> speaker = openSpeaker(&speakerNote);
  if (!speakerNote.empty()) notes.push_back(speakerNote);
  for (const std::string& note : notes) fprintf(stderr, "%s\n", note.c_str());
  fflush(stderr);

  // The front end first: its signal handlers restore the terminal, and ours, installed after,
  // give back real-time scheduling and silence the speaker before handing the signal on to it.
  std::unique_ptr<host::FrontEnd> frontEnd;
  try {
    frontEnd = options.keysGiven    ? host::makeHeadless(options.keys, false)
               : host::isTerminal() ? host::makeTerminal()
                                    : host::makeHeadless("", true);
  } catch (const std::invalid_argument& e) {
    fprintf(stderr, "rivlane: bad --keys text: %s\n", e.what());
    return 64;
  }
  realtime.installSignalHandlers(silenceSpeakerFromSignal);

  int code = 0;
  bool inputEnded = false;
  std::string refused;
  {
    LinuxPlatform platform(access, realtime, *speaker, *frontEnd, biosTable);
    setPlatform(&platform);
    std::vector<char*> args;
    for (std::string& a : options.programArgs) args.push_back(a.data());
    args.push_back(nullptr);
    try {
      code = rivlaneMain(static_cast<int>(args.size()) - 1, args.data());
    } catch (const InputEnded&) {
      code = 3;
      inputEnded = true;
    } catch (const PortRefused& refusal) {
      code = 2;
      refused = refusal.message;
    }
    setPlatform(nullptr);
  }

  speaker->toneOff();
  realtime.finish();
  realtime.removeSignalHandlers();
  frontEnd->restore();
  fflush(stdout);
  if (inputEnded) fprintf(stderr, "rivlane: the keyboard input has ended; stopping.\n");
  if (!refused.empty()) fprintf(stderr, "%s\n", refused.c_str());
  return code;
}
