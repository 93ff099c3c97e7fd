// Port lines of the Kibra connector, the calibrated timing base, the bus start-up with a drive
// reset, and the connector probe.
#include <algorithm>
#include <cstdint>

#include "link/link.h"
#include "shell/platform.h"

uint16_t LptPort = 0x378;
uint16_t LptControlPort = 0x37A;
uint8_t ControlShadow = 0;
uint32_t SpeedIndex = 50;
uint16_t TuneStep = 1;
uint32_t PortReadNs = 1000;
volatile bool DriveProgramMayRun = false;

namespace {

constexpr uint8_t AtnBit = CableAtn;
constexpr uint8_t ClkBit = CableClk;
constexpr uint8_t ResetBit = CableReset;
constexpr uint8_t DataBit = CableData;

constexpr uint8_t LoopBackOut = 0x01;  // data-port bit 0
constexpr uint8_t LoopBackIn = 0x08;   // status-port bit 3 (error input)

struct ProbeStep {
  uint8_t out;  // written to the data port
  bool in;      // the status bit it must give
};
constexpr ProbeStep ProbeSteps[] = {{0x00, false}, {LoopBackOut, true}, {0x00, false}};

constexpr uint32_t CalibrationLoop = 12000;
// Reads of a port measurement run; the fastest of the runs is the one no pause fell into.
constexpr uint32_t MeasuredReads = 200;
constexpr int MeasureRuns = 3;
constexpr uint32_t FastestPortReadNs = 50;

// The control port as the last read of the lines (a stable read or a poll's last) saw it: CLK
// and DATA come from the same reads, whichever line was asked for.
uint8_t LastLines = 0;

void setControlBit(uint8_t bit, bool one) {
  ControlShadow =
      one ? static_cast<uint8_t>(ControlShadow | bit) : static_cast<uint8_t>(ControlShadow & ~bit);
  platform().outPort(LptControlPort, ControlShadow);
}

constexpr const char* LinesUnsteady = "LN01 - Bus lines unsteady.";

// Repeats of its pair of reads that a stable read may make before the lines are taken as never
// settling: SpeedIndex, counted as a bounded poll counts its repeats. Each pair costs at least two
// port accesses of about 1 us, so the bound lasts at least SpeedIndex x 2 us: some 40 us on the
// slowest PC and tens of milliseconds on a fast one, many times the shortest time between two
// changes of a line in the serial bus protocol.
uint32_t stableReadBound() {
  return SpeedIndex;
}

// A line that changes on every read (a broken cable, a line that oscillates) is reported and not
// waited for. The report needs interrupts enabled, as every console output does; the caller's
// state is given back, whatever it was.
void reportUnsteadyLines() {
  const bool wereEnabled = platform().interruptsEnabled();
  if (!wereEnabled) platform().enableInterrupts();
  reportError(LinesUnsteady);
  if (!wereEnabled) platform().disableInterrupts();
}

// Two reads in a row that agree in every bit: a line caught in the middle of a change is read
// again rather than taken at an arbitrary level. Lines that never give two such reads are taken
// as the PC itself pulls them, the one thing it knows of them: to every caller that is a bus on
// which nobody else is seen, so a byte not yet begun is given up (SD01) before it touches the
// lines, and every wait of the caller stays bounded.
uint8_t stableControl() {
  for (uint32_t pair = 0; pair <= stableReadBound(); ++pair) {
    uint8_t first = platform().inPort(LptControlPort);
    uint8_t second = platform().inPort(LptControlPort);
    if (first == second) return first;
  }
  reportUnsteadyLines();
  return static_cast<uint8_t>(ControlShadow & (ClkBit | DataBit));
}

uint32_t pollLine(uint8_t bit, bool wantReleased, uint32_t limit) {
  uint8_t want = wantReleased ? 0 : bit;
  PollResult r = platform().poll(LptControlPort, bit, want, limit, true);
  LastLines = r.last;
  return r.repeats;
}

bool loopBackReads(uint16_t base, uint8_t out) {
  platform().outPort(base, out);
  platform().delayMs(1);
  return (platform().inPort(static_cast<uint16_t>(base + 1)) & LoopBackIn) != 0;
}

// Single reads of the control port that wait for a value it never shows (no bits of it are 1
// under an empty mask).
void measurePortReads() {
  uint64_t fastest = UINT64_MAX;
  for (int run = 0; run < MeasureRuns; ++run) {
    const uint64_t start = platform().clockNs();
    platform().poll(LptControlPort, 0, 1, MeasuredReads - 1, false);
    fastest = std::min(fastest, platform().clockNs() - start);
  }
  PortReadNs = static_cast<uint32_t>(
      std::clamp<uint64_t>(fastest / MeasuredReads, FastestPortReadNs, UINT32_MAX / 2));
}

}  // namespace

void setLptPort(uint16_t base) {
  LptPort = base;
  LptControlPort = static_cast<uint16_t>(base + 2);
}

void setAtn(bool isReleased) {
  setControlBit(AtnBit, !isReleased);
}
void setClk(bool isReleased) {
  setControlBit(ClkBit, !isReleased);
}
void setData(bool isReleased) {
  setControlBit(DataBit, !isReleased);
}
void setReset(bool isReleased) {
  setControlBit(ResetBit, isReleased);
}

bool dataReleased() {
  LastLines = stableControl();
  return lastDataReleased();
}

bool clkReleased() {
  LastLines = stableControl();
  return lastClkReleased();
}

bool lastDataReleased() {
  return (LastLines & DataBit) == 0;
}
bool lastClkReleased() {
  return (LastLines & ClkBit) == 0;
}

void busyCount(uint32_t iterations) {
  platform().spin(iterations);
}

uint32_t pollData(bool wantReleased, uint32_t limit) {
  return pollLine(DataBit, wantReleased, limit);
}

uint32_t pollClk(bool wantReleased, uint32_t limit) {
  return pollLine(ClkBit, wantReleased, limit);
}

void releaseAll() {
  setAtn(released);
  busyCount(SpeedIndex * 10);
  setClk(released);
  setData(released);
}

// Passes of the calibration loop per second of the DOS clock. The pass count is kept in 32 bits:
// a 16-bit count would wrap on a PC that makes more than 65535 passes a second and leave it
// with a tiny SpeedIndex, so that every bus wait would be far too short.
void calibrateSpeed() {
  int target = (platform().dosSeconds() + 1) % 60;
  while (platform().dosSeconds() != target) {
  }
  uint32_t count = 0;
  do {
    ++count;
    platform().spin(CalibrationLoop);
  } while (platform().dosSeconds() == target);
  SpeedIndex = count;
  uint32_t step = count >> 8;
  TuneStep = static_cast<uint16_t>(step == 0 ? 1 : (step > 0xFFFF ? 0xFFFF : step));
  measurePortReads();
}

uint32_t readsFor(uint32_t us) {
  const uint64_t reads = (uint64_t{us} * 1000u + PortReadNs - 1) / PortReadNs;
  return static_cast<uint32_t>(std::clamp<uint64_t>(reads, 1, UINT32_MAX));
}

uint32_t stableRepeatsFor(uint32_t us) {
  const uint64_t repeats = (uint64_t{us} * 1000u + 2 * PortReadNs - 1) / (2 * PortReadNs);
  return static_cast<uint32_t>(std::clamp<uint64_t>(repeats, 1, UINT32_MAX));
}

void initBus() {
  ControlShadow = 0;
  // The first write puts 0x00 on the port, which already pulls RESET low.
  releaseAll();
  clearPending();
  EoiFlag = 0;
  DriveUnresponsive = false;
  setReset(pulled);
  DriveProgramMayRun = false;
  platform().delayMs(100);
  setReset(released);
  platform().delayMs(10);
  // A 1541 holds DATA while it tests its RAM and ROM after the reset, about a second, and hears
  // nothing on the bus until it lets go.
  pollData(released, stableRepeatsFor(DriveStartBound));
}

// The cable loops data-port bit 0 back to status-port bit 3: the status bit must follow 0, 1, 0.
// A port with nothing attached whose input floats high fails at the first step.
int probeConnector(uint16_t base) {
  for (const ProbeStep& step : ProbeSteps) {
    if (loopBackReads(base, step.out) != step.in) return -1;
  }
  return 0;
}
