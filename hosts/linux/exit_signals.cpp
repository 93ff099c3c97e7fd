/*
 * Undoes, when a signal ends the run, what the run has changed on the machine. The registration
 * functions keep ports, ECR values and the image line in fixed globals, and they block the three
 * signals while changing them, so that the handler never interrupts its own thread half-way
 * through an entry. onSignal works only from those globals, releasing the bus first and restoring
 * the port modes last. ExitSignals puts the handler in place and later gives the earlier ones
 * back.
 */
#include "exit_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "clock.h"
#include "console/console.h"
#include "link/link.h"
#include "realtime.h"
#include "speaker.h"

namespace linuxhost {

namespace {

// A signal's index here is also its index in kEndedBy, ignoredAtStart_ and previous_, so their
// order must agree.
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kEndedBy[3] = {"rivlane: ended by SIGINT (Ctrl-C).\n",
                                     "rivlane: ended by SIGTERM.\n", "rivlane: ended by SIGHUP.\n"};

// Control-port bits of the cable: ATN, CLK and DATA pulled by a 1, RESET by a 0.
constexpr uint8_t kAtnBit = 0x01;
constexpr uint8_t kAllReleased = 0x04;
constexpr uint8_t kResetPulled = 0x00;
constexpr uint64_t kAtnFirstNs = 1'000'000;
constexpr uint64_t kResetNs = 100'000'000;

// The other fields count only while `used` is set, and ecr and ecrValue only while `restoreEcr` is
// set as well.
struct ExitPort {
  volatile sig_atomic_t used = 0;
  uint16_t base = 0;
  PortWrite write = nullptr;
  volatile sig_atomic_t restoreEcr = 0;
  uint16_t ecr = 0;
  uint8_t ecrValue = 0;
};
constexpr size_t kMaxPorts = 8;
ExitPort gPorts[kMaxPorts];

// Not zero-terminated: gImageLineLength says how many bytes are valid, and 0 means that no image
// is open.
char gImageLine[320];
volatile sig_atomic_t gImageLineLength = 0;

Realtime* gRealtime = nullptr;

// Keeps the three signals off while a registration changes.
class SignalsHeld {
 public:
  // A signal that arrives meanwhile stays pending and is delivered once the destructor restores
  // the earlier mask.
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Goes on after a partial write or EINTR and gives up on another error, since the exit must not
// hang on its message.
void writeAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

ExitPort* find(uint16_t base) {
  for (ExitPort& p : gPorts) {
    if (p.used && p.base == base) return &p;
  }
  return nullptr;
}

void onSignal(int signal) {
  const int savedErrno = errno;
  size_t which = 0;
  while (which < 3 && kSignals[which] != signal) ++which;
  releaseBusForExit(DriveProgramMayRun);
  if (gRealtime) gRealtime->giveBack(true);
  silenceSpeakerFromSignal();
  host::restoreTerminalFromSignal();
  if (which < 3) writeAll(kEndedBy[which], strlen(kEndedBy[which]));
  if (gImageLineLength > 0) writeAll(gImageLine, static_cast<size_t>(gImageLineLength));
  restorePortModesForExit();
  errno = savedErrno;
  // _exit skips atexit handlers, destructors and stdio flushing, which are not async-signal-safe.
  // SIGINT is 2, so it gives 130.
  _exit(128 + signal);
}

}  // namespace

// A base already registered reuses its slot and loses its ECR request. When all eight slots are
// taken, the port is left unregistered.
void exitAddPort(uint16_t base, PortWrite write) {
  SignalsHeld held;
  ExitPort* p = find(base);
  for (size_t i = 0; !p && i < kMaxPorts; ++i) {
    if (!gPorts[i].used) p = &gPorts[i];
  }
  if (!p) return;
  p->base = base;
  p->write = write;
  p->restoreEcr = 0;
  p->used = 1;
}

void exitRemovePort(uint16_t base) {
  SignalsHeld held;
  if (ExitPort* p = find(base)) {
    p->used = 0;
    p->restoreEcr = 0;
  }
}

// Has an effect only after exitAddPort for the same base.
void exitRestoreEcrAtEnd(uint16_t base, uint16_t ecr, uint8_t value) {
  SignalsHeld held;
  if (ExitPort* p = find(base)) {
    p->ecr = ecr;
    p->ecrValue = value;
    p->restoreEcr = 1;
  }
}

void exitForgetEcr(uint16_t base) {
  SignalsHeld held;
  if (ExitPort* p = find(base)) p->restoreEcr = 0;
}

void exitImageOpened(const char* name) {
  SignalsHeld held;
  static const char kBefore[] = "rivlane: the image file ";
  static const char kAfter[] = " is incomplete.\n";
  // Both sizes include a terminating zero, so room is 320 - 25 - 17 = 278. A longer name is cut
  // there, and the closing words still fit.
  size_t room = sizeof gImageLine - sizeof kBefore - sizeof kAfter;
  size_t length = strnlen(name, room);
  char* at = gImageLine;
  memcpy(at, kBefore, sizeof kBefore - 1);
  at += sizeof kBefore - 1;
  memcpy(at, name, length);
  at += length;
  memcpy(at, kAfter, sizeof kAfter - 1);
  at += sizeof kAfter - 1;
  gImageLineLength = static_cast<sig_atomic_t>(at - gImageLine);
}

void exitImageClosed() {
  SignalsHeld held;
  gImageLineLength = 0;
}

const char* exitImageLine() {
  static char copy[sizeof gImageLine + 1];
  size_t length = static_cast<size_t>(gImageLineLength);
  memcpy(copy, gImageLine, length);
  copy[length] = 0;
  return copy;
}

void releaseBusForExit(bool resetDrive) {
  ExitPort* p = find(LptPort);
  if (!p || !p->write) return;
  const uint16_t control = static_cast<uint16_t>(LptPort + 2);
  if (ControlShadow & kAtnBit) {
    // Clears only ATN and keeps the other pulls: a shadow of 0x07 is written as 0x06, with CLK
    // still pulled.
    p->write(control, static_cast<uint8_t>(ControlShadow & ~kAtnBit & 0x0F));
    sleepNs(kAtnFirstNs);
  }
  if (resetDrive) {
    p->write(control, kResetPulled);
    sleepNs(kResetNs);
  }
  p->write(control, kAllReleased);
  // With the shadow up to date, a second call finds ATN released and skips that step.
  ControlShadow = kAllReleased;
}

void restorePortModesForExit() {
  for (ExitPort& p : gPorts) {
    if (!p.used || !p.restoreEcr || !p.write) continue;
    p.restoreEcr = 0;
    p.write(p.ecr, p.ecrValue);
  }
}

ExitSignals::ExitSignals() {
  for (size_t i = 0; i < 3; ++i) {
    struct sigaction now {};
    sigaction(kSignals[i], nullptr, &now);
    // With SA_SIGINFO set the union holds the other handler type, so sa_handler must not be
    // compared.
    ignoredAtStart_[i] = !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN;
  }
}

ExitSignals::~ExitSignals() {
  remove();
}

void ExitSignals::install(Realtime* realtime) {
  // A second install would save our own handler in previous_ and lose the original.
  if (installed_) return;
  SignalsHeld held;
  gRealtime = realtime;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // A second Ctrl-C during the clean-up has to wait and cannot start it again inside itself.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGXCPU);  // the realtime watchdog's: never half-way through
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < 3; ++i) {
    sigaction(kSignals[i], ignoredAtStart_[i] ? &ignore : &action, &previous_[i]);
  }
  installed_ = true;
}

void ExitSignals::remove() {
  if (!installed_) return;
  SignalsHeld held;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  gRealtime = nullptr;
  installed_ = false;
}

}  // namespace linuxhost
