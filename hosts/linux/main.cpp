// rivlane on a real Linux PC: chooses the port access, prepares the timed sections, the speaker
// and the console, runs the program and puts everything back.
//
// Start-up notes (the port access, and what is not permitted) go to standard error before the
// console is taken over, so that they stay apart from the program's own screen and transcript.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "linux_platform.h"
#include "port_access.h"
#include "port_table.h"
#include "realtime.h"
#include "shell/platform.h"
#include "speaker.h"

int main(int argc, char** argv) {
  using namespace linuxhost;

  std::vector<ListedPort> ports = listParallelPorts();
  AccessChoice choice = choosePortAccess(ports, "/dev", AccessCalls::system());
  if (!choice.access) {
    fprintf(stderr, "%s\n", choice.refusal.c_str());
    return 2;
  }

  Realtime realtime(RealtimeCalls::system());
  std::vector<std::string> notes{choice.line};
  notes.insert(notes.end(), choice.notes.begin(), choice.notes.end());
  if (std::string note = realtime.probe(); !note.empty()) notes.push_back(note);
  std::string speakerNote;
  std::unique_ptr<Speaker> speaker = openSpeaker(&speakerNote);
  if (!speakerNote.empty()) notes.push_back(speakerNote);
  for (const std::string& note : notes) fprintf(stderr, "%s\n", note.c_str());
  fflush(stderr);

  // The front end first: its signal handlers restore the terminal, and ours, installed after,
  // give back real-time scheduling and silence the speaker before handing the signal on to it.
  std::unique_ptr<host::FrontEnd> frontEnd =
      host::isTerminal() ? host::makeTerminal() : host::makeHeadless("", true);
  realtime.installSignalHandlers(silenceSpeakerFromSignal);

  int code = 0;
  bool inputEnded = false;
  {
    LinuxPlatform platform(*choice.access, realtime, *speaker, *frontEnd, biosPortTable(ports));
    setPlatform(&platform);
    try {
      code = rivlaneMain(argc, argv);
    } catch (const InputEnded&) {
      code = 3;
      inputEnded = true;
    }
    setPlatform(nullptr);
  }

  speaker->toneOff();
  realtime.finish();
  realtime.removeSignalHandlers();
  frontEnd->restore();
  fflush(stdout);
  if (inputEnded) fprintf(stderr, "rivlane: the keyboard input has ended; stopping.\n");
  return code;
}
