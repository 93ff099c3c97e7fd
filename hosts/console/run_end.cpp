// The way out on a signal, shared by both hosts (run_end.h).
#include "console/run_end.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"

namespace host {

namespace {

struct Ending {
  int signal;
  const char* name;  // as the line gives it
  bool fault;
};

// The signals whose default action ends the process, apart from the real-time ones.
constexpr Ending kEndings[] = {
    {SIGHUP, "SIGHUP", false},
    {SIGINT, "SIGINT (Ctrl-C)", false},
    {SIGQUIT, "SIGQUIT (Ctrl-\\)", false},
    {SIGILL, "SIGILL", true},
    {SIGTRAP, "SIGTRAP", true},
    {SIGABRT, "SIGABRT", true},
    {SIGBUS, "SIGBUS", true},
    {SIGFPE, "SIGFPE", true},
    {SIGUSR1, "SIGUSR1", false},
    {SIGSEGV, "SIGSEGV", true},
    {SIGUSR2, "SIGUSR2", false},
    {SIGPIPE, "SIGPIPE (the output was closed)", false},
    {SIGALRM, "SIGALRM", false},
    {SIGTERM, "SIGTERM", false},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", false},
#endif
    {SIGXCPU, "SIGXCPU (the processor time limit)", false},
    {SIGVTALRM, "SIGVTALRM", false},
    {SIGPROF, "SIGPROF", false},
    {SIGIO, "SIGIO", false},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", false},
#endif
    {SIGSYS, "SIGSYS", true},
};

const Ending* endingOf(int signal) {
  for (const Ending& e : kEndings) {
    if (e.signal == signal) return &e;
  }
  return nullptr;
}

bool isRealtime(int signal) {
  return signal >= SIGRTMIN && signal <= SIGRTMAX;
}

constexpr size_t kNameRoom = 256;
char gImageName[kNameRoom];
volatile sig_atomic_t gImageNameLength = 0;

const char* gProgram = "";
EndingSignals::Step gBefore = nullptr;
EndingSignals::Step gAfter = nullptr;

void writeAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void writeText(const char* text) {
  writeAll(text, strlen(text));
}

// "SIGRTMIN+3": the real-time signals have no names of their own.
void writeSignalName(int signal) {
  if (const Ending* e = endingOf(signal)) return writeText(e->name);
  char text[24] = "SIGRTMIN+";
  char* at = text + strlen(text);
  const int offset = signal - SIGRTMIN;
  if (offset >= 10) *at++ = static_cast<char>('0' + offset / 10);
  *at++ = static_cast<char>('0' + offset % 10);
  writeAll(text, static_cast<size_t>(at - text));
}

void writeEndLines(int signal) {
  writeText(gProgram);
  writeText(": ended by ");
  writeSignalName(signal);
  writeText(".\n");
  if (gImageNameLength > 0) {
    writeText(gProgram);
    writeText(": the image file ");
    writeAll(gImageName, static_cast<size_t>(gImageNameLength));
    writeText(" is incomplete.\n");
  }
}

void onSignal(int signal);

}  // namespace

// Delivered as soon as it is unblocked.
void raiseWithDefaultAction(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

namespace {

void onSignal(int signal) {
  const int savedErrno = errno;
  if (gBefore) gBefore();
  restoreTerminalFromSignal();
  writeEndLines(signal);
  if (gAfter) gAfter();
  if (!reportsAFault(signal)) _exit(128 + signal);
  // The fault's own action, with its core dump.
  raiseWithDefaultAction(signal);
  errno = savedErrno;
}

}  // namespace

bool endsTheRun(int signal) {
  return endingOf(signal) != nullptr || isRealtime(signal);
}

bool reportsAFault(int signal) {
  const Ending* e = endingOf(signal);
  return e && e->fault;
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s = 1; s < NSIG; ++s) {
    if (endsTheRun(s)) sigaddset(&set, s);
  }
  return set;
}

EndingSignalsHeld::EndingSignalsHeld() {
  const sigset_t set = endingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void runImageOpened(const char* name) {
  EndingSignalsHeld held;
  const size_t length = strnlen(name, kNameRoom);
  memcpy(gImageName, name, length);
  gImageNameLength = static_cast<sig_atomic_t>(length);
}

void runImageClosed() {
  EndingSignalsHeld held;
  gImageNameLength = 0;
}

const char* runImageName() {
  static char copy[kNameRoom + 1];
  const auto length = static_cast<size_t>(gImageNameLength);
  memcpy(copy, gImageName, length);
  copy[length] = 0;
  return copy;
}

EndingSignals::EndingSignals(const char* program) : program_(program) {
  for (int s = 1; s < NSIG; ++s) {
    if (!endsTheRun(s)) continue;
    struct sigaction now {};
    sigaction(s, nullptr, &now);
    const bool plain = !(now.sa_flags & SA_SIGINFO);
    atStart_[s] = plain && now.sa_handler == SIG_DFL   ? AtStart::kDefault
                  : plain && now.sa_handler == SIG_IGN ? AtStart::kIgnored
                                                       : AtStart::kOther;
  }
}

EndingSignals::~EndingSignals() {
  remove();
}

void EndingSignals::install(Step before, Step after, int except) {
  EndingSignalsHeld held;
  gProgram = program_;
  gBefore = before;
  gAfter = after;
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_mask = endingSignals();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (atStart_[s] == AtStart::kOther || installed_[s] || s == except) continue;
    const struct sigaction& mine = atStart_[s] == AtStart::kDefault ? action : ignore;
    installed_[s] = sigaction(s, &mine, &previous_[s]) == 0;
  }
}

void EndingSignals::remove() {
  EndingSignalsHeld held;
  for (int s = 1; s < NSIG; ++s) {
    if (!installed_[s]) continue;
    sigaction(s, &previous_[s], nullptr);
    installed_[s] = false;
  }
  gBefore = nullptr;
  gAfter = nullptr;
}

}  // namespace host
