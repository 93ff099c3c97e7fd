/*
 * Takes real-time priority, a fixed processor and locked memory for a timed section, and gives
 * them back. enter() tries each in turn and records a success in its own flag. giveBack() undoes
 * only what those flags mark, so leave(), finish() and the two signal handlers can share it, and a
 * repeated call does nothing. A refused call clears its "allowed" flag and is not tried again. The
 * handlers find the object through a file-level pointer, so signals stay blocked wherever normal
 * code changes the flags or that pointer.
 */
#include "realtime.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "console/run_end.h"

namespace linuxhost {

namespace {

// Every signal that ends the process, but the watchdog's own.
bool terminating(int signal) {
  return signal != SIGXCPU && host::endsTheRun(signal);
}

// A signal handler receives no object, so it reaches the installed one through this pointer; null
// means that no handlers are installed.
Realtime* gInstance = nullptr;
void (*gBeforeChain)() = nullptr;
// Indexed by signal number. Only the slots of signals that were really taken over are filled, and
// only those are read back.
struct sigaction gPrevious[NSIG];

sigset_t handledSignals() {
  return host::endingSignals();  // SIGXCPU among them
}

// Keeps the handled signals off while a section's state changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = handledSignals();
    // The old mask is saved and later restored, not simply unblocked, so a signal the caller had
    // already blocked stays blocked afterwards.
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// sched_getscheduler() returns the policy as its result; this turns it into the 0 or -1 form of
// the other calls. The 0 means the calling thread.
int systemGetPolicy(int* policy, sched_param* param) {
  int p = sched_getscheduler(0);
  if (p < 0) return -1;
  *policy = p;
  return sched_getparam(0, param);
}
int systemSetPolicy(int policy, const sched_param* param) {
  return sched_setscheduler(0, policy, param);
}
int systemGetAffinity(cpu_set_t* set) {
  return sched_getaffinity(0, sizeof *set, set);
}
int systemSetAffinity(const cpu_set_t* set) {
  return sched_setaffinity(0, sizeof *set, set);
}
int systemCurrentCpu() {
  return sched_getcpu();
}
int systemLockMemory() {
  // Only pages mapped at this moment are locked; memory mapped later is not covered.
  return mlockall(MCL_CURRENT);
}
int systemUnlockMemory() {
  return munlockall();
}
int systemLimitRealtimeCpu(unsigned long softUs, unsigned long hardUs) {
  rlimit limit;
  if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return -1;
  // Only ever lowers: a stricter limit set by the user stays.
  limit.rlim_max = std::min<rlim_t>(limit.rlim_max, hardUs);
  // A soft limit above the hard one is refused by setrlimit(), hence the third operand. With a
  // user's hard limit of 3,000,000 us and no soft limit, both become 3,000,000, not 5,000,000.
  limit.rlim_cur = std::min<rlim_t>({limit.rlim_cur, softUs, limit.rlim_max});
  return setrlimit(RLIMIT_RTTIME, &limit);
}

}  // namespace

int systemBlockBriefly() {
  timespec brief{0, 50000};  // past any timer slack, so that the thread really sleeps
  return nanosleep(&brief, nullptr);
}

RealtimeCalls RealtimeCalls::system() {
  return {systemGetPolicy,    systemSetPolicy,        systemGetAffinity,
          systemSetAffinity,  systemCurrentCpu,       systemLockMemory,
          systemUnlockMemory, systemLimitRealtimeCpu, systemBlockBriefly};
}

Realtime::Realtime(const RealtimeCalls& calls, bool scheduling)
    : calls_(calls), scheduling_(scheduling), fifoAllowed_(scheduling) {}

Realtime::~Realtime() {
  finish();
  removeSignalHandlers();
}

std::string Realtime::probe() {
  enter();
  leave();
  // With --no-realtime fifoAllowed_ is false from the start, so scheduling_ is needed to tell "not
  // wanted" from "refused".
  const bool noFifo = scheduling_ && !fifoAllowed_;
  std::string missing;
  auto add = [&missing](bool allowed, const char* what) {
    if (!allowed) missing += (missing.empty() ? "" : ", ") + std::string(what);
  };
  add(!noFifo, "real-time scheduling");
  add(pinAllowed_, "processor pinning");
  add(lockAllowed_, "memory locking");
  if (missing.empty()) return "";
  // The limits that would grant what is missing; pinning has none of its own.
  const std::string limits = noFifo && !lockAllowed_ ? "the rtprio and memlock limits"
                             : noFifo                ? "the rtprio limit"
                             : !lockAllowed_         ? "the memlock limit"
                                                     : "";
  return "Timing may be less reliable: no permission for " + missing + " (run rivlane as root" +
         (limits.empty() ? "" : ", or raise " + limits) + ").";
}

void Realtime::enter() {
  SignalsHeld held;
  // After a watchdog trip the section takes nothing at all, not even the processor, until waited()
  // clears the flag.
  if (tripped_) return;
  if (pinAllowed_ && !pinned_) {
    int cpu = calls_.currentCpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    if (cpu >= 0 && cpu < CPU_SETSIZE) CPU_SET(cpu, &one);
    // The range check keeps CPU_SET inside the set, and the old set must be read before it is
    // replaced, or giveBack() would have nothing valid to restore.
    if (cpu >= 0 && cpu < CPU_SETSIZE && calls_.getAffinity(&savedAffinity_) == 0 &&
        calls_.setAffinity(&one) == 0) {
      pinned_ = 1;
    } else {
      pinAllowed_ = false;
    }
  }
  if (lockAllowed_ && !locked_) {
    if (calls_.lockMemory() == 0) {
      locked_ = 1;
    } else {
      lockAllowed_ = false;
    }
  }
  // Real-time comes last, so the slow work of locking memory is not done at that priority.
  if (fifoAllowed_ && !fifo_) {
    sched_param param{};
    param.sched_priority = kPriority;
    if (calls_.getPolicy(&savedPolicy_, &savedParam_) == 0 &&
        calls_.setPolicy(SCHED_FIFO, &param) == 0) {
      fifo_ = 1;
    } else {
      fifoAllowed_ = false;
    }
  }
}

void Realtime::leave() {
  SignalsHeld held;
  giveBack(false);
}

void Realtime::waited() {
  SignalsHeld held;
  tripped_ = 0;
  // Inside a section the thread is already real-time, and the lowering below would end that too
  // early.
  if (!fifoAllowed_ || fifo_) return;
  int policy = 0;
  sched_param saved{}, param{};
  param.sched_priority = kPriority;
  // The current policy goes into locals, leaving the values saved by enter() alone.
  if (calls_.getPolicy(&policy, &saved) != 0 || calls_.setPolicy(SCHED_FIFO, &param) != 0) return;
  calls_.blockBriefly();
  if (calls_.setPolicy(policy, &saved) != 0) {
    sched_param ordinary{};
    calls_.setPolicy(SCHED_OTHER, &ordinary);
  }
  // Without the SIGXCPU handler the soft limit would end the process, so it is set only once that
  // handler is in place.
  if (installed_) calls_.limitRealtimeCpu(kWatchdogSoftUs, kWatchdogHardUs);
}

void Realtime::finish() {
  SignalsHeld held;
  giveBack(true);
}

void Realtime::giveBack(bool alsoMemory) {
  // Scheduling first: it is what could hold up the machine.
  if (fifo_) {
    if (calls_.setPolicy(savedPolicy_, &savedParam_) != 0) {
      // Never stay real-time: ordinary scheduling can always be had.
      sched_param ordinary{};
      calls_.setPolicy(SCHED_OTHER, &ordinary);
    }
    fifo_ = 0;
  }
  if (pinned_) {
    calls_.setAffinity(&savedAffinity_);
    pinned_ = 0;
  }
  if (alsoMemory && locked_) {
    calls_.unlockMemory();
    locked_ = 0;
  }
}

void Realtime::onTerminate(int signal, siginfo_t* info, void* context) {
  int savedErrno = errno;
  if (gInstance) gInstance->giveBack(true);
  if (gBeforeChain) gBeforeChain();
  // SA_SIGINFO decides which of the two handler fields is valid, so it is tested first. Should the
  // previous handler return, or the signal be ignored, the run goes on and the next enter() takes
  // everything again.
  const struct sigaction& previous = gPrevious[signal];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    host::raiseWithDefaultAction(signal);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
  errno = savedErrno;
}

void Realtime::onWatchdog(int, siginfo_t*, void*) {
  int savedErrno = errno;
  if (gInstance) {
    // Memory stays locked because the run continues; only scheduling and processor are returned.
    gInstance->giveBack(false);
    gInstance->tripped_ = 1;
    gInstance->trips_ = gInstance->trips_ + 1;
  }
  errno = savedErrno;
}

void Realtime::installSignalHandlers(void (*beforeChain)()) {
  if (installed_) return;
  SignalsHeld held;
  gInstance = this;
  gBeforeChain = beforeChain;
  struct sigaction action {};
  // The handlers block one another's signals, so a second signal cannot interrupt a half-done
  // giveBack().
  action.sa_mask = handledSignals();
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_sigaction = onTerminate;
  for (int s = 1; s < NSIG; ++s) {
    if (terminating(s)) sigaction(s, &action, &gPrevious[s]);
  }
  action.sa_sigaction = onWatchdog;
  sigaction(SIGXCPU, &action, &gPrevious[SIGXCPU]);
  // Last, since from here on the kernel may send SIGXCPU.
  if (scheduling_) calls_.limitRealtimeCpu(kWatchdogSoftUs, kWatchdogHardUs);
  installed_ = true;
}

void Realtime::removeSignalHandlers() {
  if (!installed_) return;
  SignalsHeld held;
  for (int s = 1; s < NSIG; ++s) {
    if (terminating(s)) sigaction(s, &gPrevious[s], nullptr);
  }
  sigaction(SIGXCPU, &gPrevious[SIGXCPU], nullptr);
  gInstance = nullptr;
  gBeforeChain = nullptr;
  installed_ = false;
}

}  // namespace linuxhost
