// How a run of either host ends on a signal.
//
// Every signal whose default action ends the process ends a run cleanly instead: the host gives
// back what it holds (its `before` step), the terminal is put back as it was found, one line on
// standard error says which signal ended the run and, while an import is writing one, a second
// names the image file that is left incomplete; then the host's `after` step, and the process
// ends with exit code 128 + the signal's number. A signal that reports a fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) then takes its default
// action, so that it keeps its core dump and its status.
//
// Left alone: SIGKILL and SIGSTOP (no handler can have them), SIGXFSZ (both hosts ignore it, so
// that a file-size limit is a write error), and every signal that was not at its default action
// when the process started: an ignored one (nohup) stays ignored, a handler installed before
// main (a sanitizer's) stays in place. Handlers installed later (the terminal's, the realtime
// module's) are not chained to: the handler does their work itself.
//
// Everything the handler needs is prepared outside it (the image's name is copied into a fixed
// buffer when the file is created); it allocates nothing and writes with write(2). The ending
// signals are blocked while the handler runs and while a registration changes.
#pragma once

#include <csignal>

namespace host {

// Whether the default action of `signal` ends the process and a handler can catch it (SIGXFSZ
// left out, see above). Real-time signals are among them.
bool endsTheRun(int signal);
// Of those, the ones that report a fault of the program itself.
bool reportsAFault(int signal);
// All signals for which endsTheRun holds.
sigset_t endingSignals();
// The signal's default action, taken now from within its handler: the handler put back, the
// signal raised and let through (a fault's core dump is written as without the handler).
void raiseWithDefaultAction(int signal);

// Blocks the ending signals for the life of the object.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The image file an import is writing, from its creation until it is closed.
void runImageOpened(const char* name);
void runImageClosed();
// Its name as it will be written (cut to a fixed length), "" when none is open.
const char* runImageName();

class EndingSignals {
 public:
  using Step = void (*)();  // async-signal-safe

  // Notes which signals are at their default action now, and which are ignored: construct it
  // first in main. `program`
  // begins the lines ("rivlane: ended by SIGTERM.") and must outlive the object.
  explicit EndingSignals(const char* program);
  ~EndingSignals();  // remove()
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // Installs the handler over whatever is there now (install it after the front end), and sets
  // the signals ignored at start to be ignored again. `except`, when not 0, is a signal left to
  // the handler it has (rivlane's real-time watchdog's SIGXCPU).
  void install(Step before, Step after, int except = 0);
  void remove();

 private:
  const char* program_;
  enum class AtStart : unsigned char { kOther, kDefault, kIgnored };
  AtStart atStart_[NSIG] = {};
  bool installed_[NSIG] = {};
  struct sigaction previous_[NSIG] = {};
};

}  // namespace host
