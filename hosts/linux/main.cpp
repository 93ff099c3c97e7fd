// rivlane on a real Linux PC: chooses the port access, prepares the timed sections, the speaker
// and the console, runs the program and puts everything back.
//
// Start-up notes (the port access, and what is not permitted) go to standard error before the
// console is taken over, so that they stay apart from the program's own screen and transcript.
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/console.h"
#include "deferred_port.h"
#include "exit_signals.h"
#include "fast/fast.h"
#include "host_options.h"
#include "line_test.h"
#include "linux_platform.h"
#include "port_access.h"
#include "port_table.h"
#include "realtime.h"
#include "shell/platform.h"
#include "simulated_port.h"
#include "speaker.h"

namespace {

using namespace linuxhost;

// `rivlane --line-test [1|2|3]`: the port is picked as the program picks it from its arguments
// (a bad one is exit 1, a port the table lacks exit 2), then opened, claimed and tested.
int lineTest(const HostOptions& options, const std::array<uint16_t, 3>& biosTable,
             const std::function<AccessChoice()>& open) {
  int lpt = 1;
  for (size_t p = 1; p < options.programArgs.size(); ++p) {
    const std::string& a = options.programArgs[p];
    if (a.empty() || a[0] < '1' || a[0] > '3') {
      printf("Bad parameter #%zu: %s\n", p, a.c_str());
      return 1;
    }
    lpt = a[0] - '0';
    if (biosTable[static_cast<size_t>(lpt - 1)] == 0) {
      printf("LPT%d not available!\n", lpt);
      return 2;
    }
  }
  AccessChoice choice = open();
  if (!choice.access) {
    fprintf(stderr, "%s\n", choice.refusal.c_str());
    return 2;
  }
  fprintf(stderr, "%s\n", choice.line.c_str());
  for (const std::string& note : choice.notes) fprintf(stderr, "%s\n", note.c_str());
  fflush(stderr);
  const uint16_t base = biosTable[static_cast<size_t>(lpt - 1)];
  try {
    printf("Line test of LPT%d at %x\n", lpt, base);
    fflush(stdout);
    LineTestResult result = runLineTest(*choice.access, base, LineTestClock::real());
    fputs(result.report.c_str(), stdout);
    fflush(stdout);
    return result.exitCode();
  } catch (const PortRefused& refusal) {
    fflush(stdout);
    fprintf(stderr, "%s\n", refusal.message.c_str());
    return 2;
  }
}

// The host's notes that come while the program runs: the port is opened at the program's first
// access to it. On the full-screen terminal a line written to standard error lands on the screen
// behind the renderer's back, which redraws only the rows it changed itself, so the line's rest
// stays there; while that terminal is shown they are kept and written once it has been put back.
class HostNotes {
 public:
  void holdWhileFullScreen(bool fullScreen) { hold_ = fullScreen && isatty(STDERR_FILENO); }
  void say(const std::string& line) {
    if (hold_) {
      kept_.push_back(line);
      return;
    }
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
  }
  void release() {
    hold_ = false;
    for (const std::string& line : kept_) say(line);
    kept_.clear();
  }

 private:
  bool hold_ = false;
  std::vector<std::string> kept_;
};

}  // namespace

int main(int argc, char** argv) {
  // First: which of the terminating signals were ignored when rivlane was started (nohup).
  ExitSignals exitSignals;

  // A file-size limit makes a write fail (a "Write error" of the import), not a kill.
  signal(SIGXFSZ, SIG_IGN);
  // A signal ends the run without flushing stdio: a transcript going to a file or a pipe is kept
  // up to its last whole line.
  setvbuf(stdout, nullptr, _IOLBF, 0);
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
      printf("%s  parport%d  base %X", lpt, listed[i].number, listed[i].base);
      if (listed[i].ecr) printf("  ECR %X", listed[i].ecr);
      if (!listed[i].modes.empty()) printf("  (%s)", listed[i].modes.c_str());
      printf("\n");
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
  HostNotes hostNotes;
  AccessCalls accessCalls = AccessCalls::system();
  accessCalls.note = [&hostNotes](const std::string& line) { hostNotes.say(line); };
  auto open = [&]() {
    if (!simulated) return choosePortAccess(ports, "/dev", accessCalls);
    AccessChoice choice;
    choice.line = std::string("Port access: a simulated cable and 1541 (") +
                  (options.simulated.romPath.empty() ? "DOS model" : "the drive's own ROM") +
                  ") in real time at 378; no hardware is touched";
    choice.access = std::move(simulated);
    return choice;
  };
  auto opened = [&hostNotes](const AccessChoice& choice) {
    hostNotes.say(choice.line);
    for (const std::string& note : choice.notes) hostNotes.say(note);
  };
  if (options.lineTest) {
    exitSignals.install(nullptr);
    return lineTest(options, biosTable, open);
  }
  DeferredPortAccess access(open, opened);

  RealtimeCalls calls = RealtimeCalls::system();
  if (options.transfer >= 0) FastTransferChoice = options.transfer;
  if (options.reader >= 0) FastReaderChoice = options.reader;
  Realtime realtime(calls, !options.noRealtime);
  std::vector<std::string> notes;
  if (std::string note = realtime.probe(); !note.empty()) notes.push_back(note);
  std::string speakerNote;
  std::unique_ptr<Speaker> speaker = openSpeaker(&speakerNote);
  if (!speakerNote.empty()) notes.push_back(speakerNote);
  for (const std::string& note : notes) fprintf(stderr, "%s\n", note.c_str());
  fflush(stderr);

  // The front end first: its signal handlers restore the terminal. Real-time's, installed after,
  // bring the watchdog and hand a terminating signal on to the front end's; while the program
  // runs, the exit path's handlers lie over both and do all of that themselves.
  std::unique_ptr<host::FrontEnd> frontEnd;
  try {
    frontEnd = options.keysGiven    ? host::makeHeadless(options.keys, false)
               : host::isTerminal() ? host::makeTerminal()
                                    : host::makeHeadless("", true);
  } catch (const std::invalid_argument& e) {
    fprintf(stderr, "rivlane: bad --keys text: %s\n", e.what());
    return 64;
  }
  hostNotes.holdWhileFullScreen(!options.keysGiven && host::isTerminal());
  realtime.installSignalHandlers(silenceSpeakerFromSignal);
  // Over both: releases the lines, resets a drive running the fast loader, gives back the rest
  // and names an incomplete image (exit_signals.h).
  exitSignals.install(&realtime);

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

  releaseBusForExit(false);  // a run that ended waiting for a key (exit 3) leaves none pulled
  exitSignals.remove();
  speaker->toneOff();
  realtime.finish();
  realtime.removeSignalHandlers();
  frontEnd->restore();
  hostNotes.release();
  fflush(stdout);
  if (inputEnded) fprintf(stderr, "rivlane: the keyboard input has ended; stopping.\n");
  if (!refused.empty()) fprintf(stderr, "%s\n", refused.c_str());
  return code;
}
