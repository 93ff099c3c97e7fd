/*
 * Keeps a fixed table of ports and uses it to leave the cable and the port modes in order when a
 * run ends. Ordinary code adds a port with the function that writes it, then may note an ECR value
 * for it; each change is made with the ending signals held, so the handler does not meet a
 * half-filled entry. ExitSignals gives the shared handler two callbacks: the first releases the
 * bus, real-time scheduling and the speaker, the second writes the ECRs back, after the last
 * control-port write.
 */
#include "exit_signals.h"

#include <csignal>
#include <cstdio>

#include "clock.h"
#include "console/run_end.h"
#include "link/link.h"
#include "realtime.h"
#include "speaker.h"

namespace linuxhost {

namespace {

// Control-port bits of the cable: ATN, CLK and DATA pulled by a 1, RESET by a 0.
constexpr uint8_t kAtnBit = 0x01;
constexpr uint8_t kAllReleased = 0x04;
constexpr uint8_t kResetPulled = 0x00;
constexpr uint64_t kAtnFirstNs = 1'000'000;
constexpr uint64_t kResetNs = 100'000'000;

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

Realtime* gRealtime = nullptr;

using SignalsHeld = host::EndingSignalsHeld;

ExitPort* find(uint16_t base) {
  for (ExitPort& p : gPorts) {
    if (p.used && p.base == base) return &p;
  }
  return nullptr;
}

// Steps 1 to 3; the terminal and the lines follow in the shared handler, then step 6.
void giveBackForExit() {
  releaseBusForExit(DriveProgramMayRun);
  if (gRealtime) gRealtime->giveBack(true);
  silenceSpeakerFromSignal();
}

}  // namespace

void exitAddPort(uint16_t base, PortWrite write) {
  SignalsHeld held;
  // A base already in the table gets its own entry again, with any noted ECR dropped; a new one
  // takes the first free entry. With all eight in use the port is left out, and the exit path does
  // not touch it.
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
  host::runImageOpened(name);
}

void exitImageClosed() {
  host::runImageClosed();
}

const char* exitImageLine() {
  static char line[320];
  const char* name = host::runImageName();
  if (*name == 0) return "";
  snprintf(line, sizeof line, "rivlane: the image file %s is incomplete.\n", name);
  return line;
}

void releaseBusForExit(bool resetDrive) {
  ExitPort* p = find(LptPort);
  if (!p || !p->write) return;
  const uint16_t control = static_cast<uint16_t>(LptPort + 2);
  // ATN goes first while the other lines stay as they are: a shadow of 0x07 writes 0x06, then
  // waits 1 ms.
  if (ControlShadow & kAtnBit) {
    p->write(control, static_cast<uint8_t>(ControlShadow & ~kAtnBit & 0x0F));
    sleepNs(kAtnFirstNs);
  }
  if (resetDrive) {
    p->write(control, kResetPulled);
    sleepNs(kResetNs);
  }
  p->write(control, kAllReleased);
  // The shadow now shows ATN released, so a second call skips the first step.
  ControlShadow = kAllReleased;
}

void restorePortModesForExit() {
  for (ExitPort& p : gPorts) {
    if (!p.used || !p.restoreEcr || !p.write) continue;
    p.restoreEcr = 0;
    p.write(p.ecr, p.ecrValue);
  }
}

ExitSignals::ExitSignals() : signals_("rivlane") {}

ExitSignals::~ExitSignals() {
  remove();
}

void ExitSignals::install(Realtime* realtime) {
  SignalsHeld held;
  gRealtime = realtime;
  // SIGXCPU stays the realtime watchdog's, which gives real-time scheduling back and goes on.
  signals_.install(giveBackForExit, restorePortModesForExit, realtime ? SIGXCPU : 0);
}

void ExitSignals::remove() {
  SignalsHeld held;
  signals_.remove();
  gRealtime = nullptr;
}

}  // namespace linuxhost
