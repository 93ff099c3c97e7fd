// Timed sections: real-time scheduling, pinning and memory lock taken and given back, what is
// not permitted, and the handlers that give everything back on a signal or a runaway section.
#include "linux/realtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

namespace {

using linuxhost::Realtime;
using linuxhost::RealtimeCalls;

// A fake scheduler. Every call that changes something is logged as a word; in a forked child the
// words go to a pipe (write is safe in the signal handlers that make some of these calls).
struct FakeScheduler {
  int policy = SCHED_OTHER;
  int priority = 0;
  cpu_set_t affinity;
  cpu_set_t original;
  int cpu = 2;
  bool fifoPermitted = true, pinPermitted = true, lockPermitted = true;
  int refusedPolicy = -1;  // a policy the system will not set back
  unsigned long softUs = 0, hardUs = 0;
  int pipeFd = -1;
  std::string log;
};
FakeScheduler g;

// Keeps the pipe of a forked child.
void resetScheduler() {
  int pipeFd = g.pipeFd;
  g = FakeScheduler{};
  g.pipeFd = pipeFd;
  CPU_ZERO(&g.original);
  for (int c = 0; c < 4; ++c) CPU_SET(c, &g.original);
  g.affinity = g.original;
}

void note(const char* word) {
  if (g.pipeFd >= 0) {
    ssize_t ignored = write(g.pipeFd, word, strlen(word));
    ignored = write(g.pipeFd, " ", 1);
    (void)ignored;
  } else {
    g.log += word;
    g.log += ' ';
  }
}

int fakeGetPolicy(int* policy, sched_param* param) {
  *policy = g.policy;
  param->sched_priority = g.priority;
  return 0;
}
int fakeSetPolicy(int policy, const sched_param* param) {
  int base = policy;
  if ((base == SCHED_FIFO && !g.fifoPermitted) || base == g.refusedPolicy) {
    errno = EPERM;
    note("refused");
    return -1;
  }
  g.policy = base;
  g.priority = param->sched_priority;
  note(base == SCHED_FIFO    ? (param->sched_priority == 30 ? "fifo30" : "fifo-other")
       : base == SCHED_OTHER ? "other"
       : base == SCHED_BATCH ? "batch"
                             : "unknown");
  return 0;
}
int fakeGetAffinity(cpu_set_t* set) {
  *set = g.affinity;
  return 0;
}
int fakeSetAffinity(const cpu_set_t* set) {
  if (!g.pinPermitted) {
    errno = EPERM;
    return -1;
  }
  g.affinity = *set;
  note(CPU_EQUAL(set, &g.original)                    ? "unpin"
       : CPU_COUNT(set) == 1 && CPU_ISSET(g.cpu, set) ? "pin2"
                                                      : "pin-wrong");
  return 0;
}
int fakeCurrentCpu() {
  return g.cpu;
}
int fakeLock() {
  if (!g.lockPermitted) {
    errno = ENOMEM;
    return -1;
  }
  note("lock");
  return 0;
}
int fakeUnlock() {
  note("unlock");
  return 0;
}
int fakeLimit(unsigned long softUs, unsigned long hardUs) {
  g.softUs = softUs;
  g.hardUs = hardUs;
  note("limit");
  return 0;
}

int fakeBlockBriefly() {
  note(g.policy == SCHED_FIFO ? "sleep-fifo" : "sleep-other");
  return 0;
}

RealtimeCalls fakeCalls() {
  return {fakeGetPolicy, fakeSetPolicy, fakeGetAffinity, fakeSetAffinity, fakeCurrentCpu,
          fakeLock,      fakeUnlock,    fakeLimit,       fakeBlockBriefly};
}

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override { resetScheduler(); }
};

TEST_F(RealtimeTest, SectionTakesAndGivesBack) {
  Realtime rt(fakeCalls());
  EXPECT_EQ(rt.probe(), "");
  // Pinned before the priority rises; the priority falls first on the way out. Memory stays
  // locked after the first section.
  EXPECT_EQ(g.log, "pin2 lock fifo30 other unpin ");
  g.log.clear();
  rt.enter();
  EXPECT_TRUE(rt.fifoHeld());
  EXPECT_TRUE(rt.pinned());
  EXPECT_EQ(g.policy, SCHED_FIFO);
  rt.leave();
  EXPECT_FALSE(rt.fifoHeld());
  EXPECT_EQ(g.log, "pin2 fifo30 other unpin ");
  EXPECT_EQ(g.policy, SCHED_OTHER);
  EXPECT_TRUE(CPU_EQUAL(&g.affinity, &g.original));
  g.log.clear();
  rt.finish();
  EXPECT_EQ(g.log, "unlock ");
}

TEST_F(RealtimeTest, PreviousPolicyAndPriorityComeBack) {
  struct Case {
    int policy, priority;
    bool refused;  // the system will not set that policy back
    const char* restored;
    int policyAfter, priorityAfter;
  } cases[] = {
      {SCHED_OTHER, 0, false, "other", SCHED_OTHER, 0},
      {SCHED_BATCH, 0, false, "batch", SCHED_BATCH, 0},
      {SCHED_FIFO, 10, false, "fifo-other", SCHED_FIFO, 10},
      {SCHED_BATCH, 0, true, "refused other", SCHED_OTHER, 0},
  };
  for (const Case& c : cases) {
    resetScheduler();
    g.policy = c.policy;
    g.priority = c.priority;
    if (c.refused) g.refusedPolicy = c.policy;
    {
      Realtime rt(fakeCalls());
      rt.enter();
      g.log.clear();
      rt.leave();
      EXPECT_EQ(g.log, std::string(c.restored) + " unpin ");
    }
    EXPECT_EQ(g.policy, c.policyAfter);
    EXPECT_EQ(g.priority, c.priorityAfter);
  }
}

TEST_F(RealtimeTest, WhatIsNotPermittedIsLeftOutAndNamed) {
  struct Case {
    bool fifo, pin, lock;
    const char* noteHas;
    const char* sectionLog;  // a later section
  } cases[] = {
      {false, true, true, "no permission for real-time scheduling (", "pin2 unpin "},
      {true, false, true, "no permission for processor pinning (", "fifo30 other "},
      {true, true, false, "no permission for memory locking (", "pin2 fifo30 other unpin "},
      {false, false, false, "real-time scheduling, processor pinning, memory locking", ""},
  };
  for (const Case& c : cases) {
    resetScheduler();
    g.fifoPermitted = c.fifo;
    g.pinPermitted = c.pin;
    g.lockPermitted = c.lock;
    Realtime rt(fakeCalls());
    std::string text = rt.probe();
    EXPECT_EQ(text.rfind("Timing may be less reliable: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.noteHas), std::string::npos) << text;
    g.log.clear();
    rt.enter();
    rt.leave();
    EXPECT_EQ(g.log, c.sectionLog) << text;
    EXPECT_EQ(g.policy, SCHED_OTHER);
  }
}

// rivlane --no-realtime: sections are pinned and lock memory, but real-time scheduling and its
// limit are never asked for, and their lack is never named, whatever the system permits.
TEST_F(RealtimeTest, WithoutSchedulingNothingOfItIsTriedOrSaid) {
  for (bool fifoPermitted : {true, false}) {
    resetScheduler();
    g.fifoPermitted = fifoPermitted;
    Realtime rt(fakeCalls(), false);
    EXPECT_EQ(rt.probe(), "");
    rt.installSignalHandlers();
    rt.enter();
    rt.leave();
    rt.waited();
    rt.removeSignalHandlers();
    rt.finish();
    EXPECT_EQ(g.log, "pin2 lock unpin pin2 unpin unlock ") << fifoPermitted;
  }
  resetScheduler();
  g.lockPermitted = false;
  Realtime rt(fakeCalls(), false);
  EXPECT_EQ(rt.probe(),
            "Timing may be less reliable: no permission for memory locking (run rivlane as root, "
            "or raise the memlock limit).");
}

// ---- Signals, in forked children ----

struct ChildResult {
  std::string text;
  int status;
};

// Runs `body` in a child whose fake scheduler writes to a pipe. When `signal` is not 0, it is
// sent once the child has written "ready".
ChildResult runChild(const std::function<void()>& body, int signal) {
  int fds[2];
  if (pipe(fds) != 0) return {"no pipe", -1};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g.pipeFd = fds[1];
    alarm(30);  // a child that never ends is killed
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildResult result{"", -1};
  char chunk[256];
  bool sent = signal == 0;
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    result.text.append(chunk, static_cast<size_t>(n));
    if (!sent && result.text.find("ready ") != std::string::npos) {
      kill(pid, signal);
      sent = true;
    }
  }
  close(fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

enum class Previous { byDefault, ignored, handler, infoHandler };

void previousHandler(int) {
  note("previous");
  _exit(42);
}
void previousInfoHandler(int, siginfo_t*, void*) {
  note("previous-info");
  _exit(43);
}
void hook() {
  note("hook");
}

void setPrevious(int signal, Previous previous) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (previous == Previous::infoHandler) {
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = previousInfoHandler;
  } else {
    action.sa_handler = previous == Previous::byDefault ? SIG_DFL
                        : previous == Previous::ignored ? SIG_IGN
                                                        : previousHandler;
  }
  sigaction(signal, &action, nullptr);
}

TEST_F(RealtimeTest, SignalGivesEverythingBackThenChains) {
  struct Case {
    int signal;
    Previous previous;
    const char* after;  // what the child wrote after "ready"
    bool killed;        // by the signal itself; else the exit code
    int code;
  } cases[] = {
      {SIGTERM, Previous::byDefault, "other unpin unlock hook ", true, SIGTERM},
      {SIGINT, Previous::handler, "other unpin unlock hook previous ", false, 42},
      {SIGHUP, Previous::ignored, "other unpin unlock hook continued ", false, 0},
      {SIGTERM, Previous::infoHandler, "other unpin unlock hook previous-info ", false, 43},
  };
  for (const Case& c : cases) {
    ChildResult r = runChild(
        [&c] {
          resetScheduler();
          setPrevious(c.signal, c.previous);
          Realtime rt(fakeCalls());
          rt.installSignalHandlers(hook);
          rt.enter();
          note("ready");
          while (rt.fifoHeld()) {
          }
          note("continued");
          _exit(0);
        },
        c.signal);
    SCOPED_TRACE(strsignal(c.signal));
    EXPECT_EQ(r.text, std::string("limit pin2 lock fifo30 ready ") + c.after);
    if (c.killed) {
      ASSERT_TRUE(WIFSIGNALED(r.status));
      EXPECT_EQ(WTERMSIG(r.status), c.code);
    } else {
      ASSERT_TRUE(WIFEXITED(r.status));
      EXPECT_EQ(WEXITSTATUS(r.status), c.code);
    }
  }
}

TEST_F(RealtimeTest, RemovedHandlersPutThePreviousOnesBack) {
  ChildResult r = runChild(
      [] {
        resetScheduler();
        setPrevious(SIGTERM, Previous::handler);
        {
          Realtime rt(fakeCalls());
          rt.installSignalHandlers();
          rt.removeSignalHandlers();
        }
        note("ready");
        pause();
      },
      SIGTERM);
  EXPECT_EQ(r.text, "limit ready previous ");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 42);
}

TEST_F(RealtimeTest, WatchdogGivesBackRealTimeUntilTheThreadWaits) {
  ChildResult r = runChild(
      [] {
        resetScheduler();
        Realtime rt(fakeCalls());
        rt.installSignalHandlers();
        if (g.softUs == Realtime::kWatchdogSoftUs && g.hardUs == Realtime::kWatchdogHardUs) {
          note("limits-set");
        }
        rt.enter();
        raise(SIGXCPU);  // the kernel's word that the section ran past the soft limit
        note("tripped");
        rt.leave();
        rt.enter();  // no real-time before the thread has blocked
        rt.leave();
        rt.waited();
        rt.enter();
        rt.leave();
        if (rt.watchdogTrips() == 1) note("one-trip");
      },
      0);
  // waited() restarts the kernel's count: a short sleep as a real-time thread, then the soft
  // limit put back.
  EXPECT_EQ(r.text,
            "limit limits-set pin2 lock fifo30 other unpin tripped fifo30 sleep-fifo other limit "
            "pin2 fifo30 other unpin one-trip unlock ");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// For real, where the system permits real-time scheduling: the process's scheduling after the
// handler has run, as the previous handler sees it.
void checkRestored(int) {
  char text[64];
  cpu_set_t now;
  sched_getaffinity(0, sizeof now, &now);
  snprintf(text, sizeof text, "policy%d/cpus%d", sched_getscheduler(0), CPU_COUNT(&now));
  note(text);
  _exit(0);
}

TEST(RealtimeSystem, SignalInARealSectionRestoresScheduling) {
  ChildResult r = runChild(
      [] {
        resetScheduler();
        cpu_set_t before;
        sched_getaffinity(0, sizeof before, &before);
        char text[64];
        snprintf(text, sizeof text, "policy%d/cpus%d", sched_getscheduler(0), CPU_COUNT(&before));
        note(text);
        struct sigaction previous {};
        previous.sa_handler = checkRestored;
        sigemptyset(&previous.sa_mask);
        sigaction(SIGTERM, &previous, nullptr);
        Realtime rt(RealtimeCalls::system());
        rt.installSignalHandlers();
        rt.enter();
        if (!rt.fifoHeld()) {
          note("not-permitted");
          _exit(0);
        }
        if (sched_getscheduler(0) == SCHED_FIFO) note("fifo");
        note("ready");
        while (rt.fifoHeld()) {
        }
      },
      SIGTERM);
  if (r.text.find("not-permitted") != std::string::npos) {
    GTEST_SKIP() << "real-time scheduling is not permitted here";
  }
  size_t space = r.text.find(' ');
  ASSERT_NE(space, std::string::npos) << r.text;
  std::string before = r.text.substr(0, space);
  EXPECT_EQ(r.text, before + " fifo ready " + before + " ");
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

}  // namespace
