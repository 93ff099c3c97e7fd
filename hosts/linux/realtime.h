// The real-PC host's stand-in for "interrupts disabled".
//
// A Linux program cannot turn off the processor's interrupts. What it can do is keep the rest of
// the system from stretching a timed section: while the program has interrupts "disabled", the
// thread runs under SCHED_FIFO at priority kPriority (above every ordinary process, below the
// kernel's own real-time threads), pinned to the processor it is on. Memory is locked at the
// first timed section so that no page fault falls into one; the lock is kept for the rest of the
// run, since locking and unlocking the whole address space around every byte costs 0.3 to 0.7 ms
// each time, minutes over a whole import, and a locked address space is no danger to the
// machine. When "interrupts" are enabled again the previous policy, priority and processor set
// are put back. Calls the system does not permit are left out, and start-up says once that the
// timing may be less reliable.
//
// Real-time scheduling is never left on after a signal or a runaway section:
//  - Every signal that ends the process (console/run_end.h), SIGXCPU apart, gets a handler that
//    gives everything back and then hands the signal on to whatever handler was there before
//    (the terminal front end's restore, which is installed first): a previous handler is
//    called, a default action is carried out by re-raising the signal with the default
//    disposition, an ignored signal stays ignored.
//    Nothing is replaced: removing the handlers puts the previous ones back.
//  - A watchdog: RLIMIT_RTTIME limits the processor time the thread may take under real-time
//    scheduling without blocking to kWatchdogSoftUs; the SIGXCPU that the kernel sends then gives
//    real-time scheduling back, and timed sections run without it until the thread has blocked
//    (a millisecond wait or a key), which restarts the kernel's count. Should that fail, the
//    kernel kills the process at kWatchdogHardUs.
// Signals are blocked while a section is entered or left, so a handler never sees half a change.
#pragma once

#include <sched.h>

#include <csignal>
#include <string>

namespace linuxhost {

// The system calls, replaceable by tests (plain functions, since signal handlers call them).
struct RealtimeCalls {
  int (*getPolicy)(int* policy, sched_param* param);
  int (*setPolicy)(int policy, const sched_param* param);
  int (*getAffinity)(cpu_set_t* set);
  int (*setAffinity)(const cpu_set_t* set);
  int (*currentCpu)();
  int (*lockMemory)();
  int (*unlockMemory)();
  int (*limitRealtimeCpu)(unsigned long softUs, unsigned long hardUs);
  int (*blockBriefly)();  // a sleep short enough to cost nothing, long enough to block

  static RealtimeCalls system();
};

class Realtime {
 public:
  static constexpr int kPriority = 30;
  static constexpr unsigned long kWatchdogSoftUs = 5'000'000;
  static constexpr unsigned long kWatchdogHardUs = 10'000'000;

  // Without `scheduling` (rivlane --no-realtime) timed sections are pinned and memory is locked,
  // but real-time scheduling is never asked for, its limit never set and its lack never named.
  explicit Realtime(const RealtimeCalls& calls, bool scheduling = true);
  ~Realtime();  // finish() and removeSignalHandlers()
  Realtime(const Realtime&) = delete;
  Realtime& operator=(const Realtime&) = delete;

  // Enters and leaves a section once to learn what is permitted; returns the start-up note, or
  // an empty string when everything is.
  std::string probe();

  // Timed section: "interrupts disabled" and "enabled". Nested calls are the caller's business
  // (the platform enters once per disabled stretch).
  void enter();
  void leave();
  // The thread has blocked; after a watchdog trip, timed sections may use real-time again. The
  // kernel restarts its count of real-time CPU time only when a thread wakes from a sleep as a
  // real-time thread, and the program sleeps with ordinary scheduling: so the count would run on
  // over the whole run and kill the process at the hard limit. waited() restarts it with a short
  // sleep under real-time scheduling, and puts the soft limit back where the kernel raised it.
  void waited();
  // End of the run: leaves any section and unlocks memory.
  void finish();

  // One instance at a time. `beforeChain` runs in the signal handler after everything is given
  // back and before the previous handler (it must be async-signal-safe; may be null).
  void installSignalHandlers(void (*beforeChain)() = nullptr);
  void removeSignalHandlers();

  bool fifoHeld() const { return fifo_ != 0; }
  bool pinned() const { return pinned_ != 0; }
  bool memoryLocked() const { return locked_ != 0; }
  int watchdogTrips() const { return trips_; }

  // Gives back scheduling, processor set and memory lock; async-signal-safe.
  void giveBack(bool unlockMemory);

 private:
  static void onTerminate(int signal, siginfo_t* info, void* context);
  static void onWatchdog(int signal, siginfo_t* info, void* context);

  RealtimeCalls calls_;
  bool scheduling_ = true;
  bool fifoAllowed_ = true, pinAllowed_ = true, lockAllowed_ = true;
  volatile sig_atomic_t fifo_ = 0, pinned_ = 0, locked_ = 0, tripped_ = 0, trips_ = 0;
  int savedPolicy_ = SCHED_OTHER;
  sched_param savedParam_{};
  cpu_set_t savedAffinity_{};
  bool installed_ = false;
};

}  // namespace linuxhost
