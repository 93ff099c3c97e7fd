// How rivlane ends when a signal ends it: SIGINT (Ctrl-C), SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGUSR1 and every other signal whose default action ends the process (console/run_end.h says
// which, and how the ones that report a fault keep their core dump).
//
// The handler puts everything back that the run holds, in this order, and ends the process with
// exit code 128 + the signal's number:
//  1. the bus lines of the program's port (LptPort): ATN released first, as releaseAll does,
//     then all four lines (the control port at 0x04, as after initBus); when the drive program
//     of the fast loader may be running (DriveProgramMayRun), the drive is reset first (RESET
//     pulled for 100 ms), since it would otherwise sit in its handshake, deaf to the bus;
//  2. real-time scheduling, processor pinning and the memory lock (Realtime::giveBack);
//  3. the speaker is silenced;
//  4. the terminal is put back as it was found (a full-screen console);
//  5. one line on standard error: which signal ended the run, and which image file is
//     incomplete when an import was writing one;
//  6. the mode register (ECR) of each port whose mode Rivlane changed is put back; a claim of
//     /dev/parportN ends with the process (the kernel releases it when the file is closed).
//
// Everything the handler needs is prepared outside it: the ports register the function that
// writes them and their registers, the image name is copied into a fixed buffer when the file is
// created. The handler allocates nothing and writes with write(2); signals are blocked while the
// registrations change. A signal that was ignored when rivlane started (nohup) stays ignored.
// SIGXCPU stays the realtime module's watchdog. Handlers installed earlier (the realtime
// module's, the terminal's) are not chained to: this handler does their work itself.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "console/run_end.h"

namespace linuxhost {

class Realtime;

using PortWrite = void (*)(uint16_t port, uint8_t value);

// A port whose lines the exit path releases: registered by the port access when it has set the
// port up (claim, mode), removed when it gives the port back.
void exitAddPort(uint16_t base, PortWrite write);
void exitRemovePort(uint16_t base);
// The ECR of a registered port gets `value` back at the end (also on a signal).
void exitRestoreEcrAtEnd(uint16_t base, uint16_t ecr, uint8_t value);
void exitForgetEcr(uint16_t base);

// The image file an import is writing, until it is closed or removed.
void exitImageOpened(const char* name);
void exitImageClosed();
// The line the handler writes for the image, "" when none is open (for tests).
const char* exitImageLine();

// Step 1 above, for the signal path and for the ordinary end of a run (async-signal-safe).
void releaseBusForExit(bool resetDrive);
// Step 6 above (async-signal-safe); each ECR is put back once.
void restorePortModesForExit();

class ExitSignals {
 public:
  // Notes which signals are ignored or at their default action now, at start; construct it
  // first in main.
  ExitSignals();
  ~ExitSignals();  // remove()
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // Installs the handler over whatever is there (install it after the front end and the
  // realtime module); a signal ignored at start is set to be ignored again. `realtime` may be
  // null.
  void install(Realtime* realtime);
  void remove();

 private:
  host::EndingSignals signals_;
};

}  // namespace linuxhost
