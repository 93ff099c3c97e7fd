// The receive of a high-speed sector: the handshake, then the bytes in the transfer's way (timed:
// sampled at tuned delays; paced: each pair asked for by ATN), and the check of the frame.
#include <algorithm>

#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "link/link.h"
#include "shell/platform.h"

uint8_t FastDecodeTable[256];
uint32_t LastFrameNs = 0;
uint64_t LastFrameAt = 0;
int16_t SampleDelays[4] = {1, 1, 1, 1};

namespace {

constexpr uint8_t kBothLines = CableClk | CableData;

void restoreInterrupts(bool wereEnabled) {
  if (wereEnabled) platform().enableInterrupts();
}

// Waits until both lines read `want` (both pulled or both released), taking the reads from the
// byte's shared budget.
bool awaitLines(uint16_t port, uint8_t want, uint32_t& budget) {
  if (budget == 0) return false;
  PollResult r = platform().poll(port, kBothLines, want, budget - 1, false);
  budget -= r.repeats + 1;
  return r.reached;
}

// ---- The paced transfer ----

// What each of a byte's four steps carries: the data bit on CLK, the one on DATA (inverted where
// the drive lets the ATN-acknowledge gate show it while ATN is pulled), and how long after its
// previous answer the drive may take for this one, in drive cycles of a microsecond.
struct PacedStep {
  uint8_t clkBit;
  uint8_t dataBit;
  bool dataInverted;
  uint16_t afterCycles;
};
constexpr PacedStep kPacedSteps[4] = {{3, 1, false, kPacedAfter1},
                                      {2, 0, false, kPacedAfter2},
                                      {4, 5, true, kPacedAfter3},
                                      {6, 7, false, kPacedAfter4}};
constexpr int kFrameTailStart = 256;  // the drive has more to do before this byte's first step

// Changes ATN for the next step and waits until the drive's answer must be on the lines: at
// most PacedAnswer cycles after the change, which the PC's timer reads right after making it,
// or `after` cycles after the drive's previous answer, which came by `answerBy` at the latest
// (and which this step moves on to its own answer). Both only by the PC's timer, so that a
// pause of the PC can only make a step longer, and time the PC spent reading the last answer
// is time the drive had for its work.
void askForStep(uint16_t after, uint64_t& answerBy) {
  Platform& pc = platform();
  ControlShadow ^= CableAtn;
  pc.outPort(LptControlPort, ControlShadow);
  const uint64_t changed = pc.clockNs();
  answerBy = std::max(changed + driveCyclesNs(kPacedAnswer), answerBy + driveCyclesNs(after));
  pc.waitNs(static_cast<uint32_t>(answerBy + kLineSettleNs - changed));
}

// The lines once two reads in a row agree on CLK and DATA; false when they never did, with the
// last read in `lines`: the frame then fails its check, and the steps go on regardless, so that
// the drive and the PC stay in step.
bool readSettled(uint16_t port, uint8_t& lines) {
  uint8_t last = platform().inPort(port);
  for (int i = 0; i < kPacedReadTries; ++i) {
    const uint8_t next = platform().inPort(port);
    if (((next ^ last) & kBothLines) == 0) {
      lines = next;
      return true;
    }
    last = next;
  }
  lines = last;
  return false;
}

uint8_t pacedStep(int step, uint16_t after, uint64_t& answerBy, bool& settled) {
  askForStep(after, answerBy);
  uint8_t lines = 0;
  settled = readSettled(LptControlPort, lines) && settled;
  const PacedStep& s = kPacedSteps[step];
  const int clk = (lines & CableClk) != 0;
  const int data = ((lines & CableData) != 0) != s.dataInverted;
  return static_cast<uint8_t>(clk << s.clkBit | data << s.dataBit);
}

}  // namespace

uint64_t driveCyclesNs(uint16_t cycles) {
  return uint64_t{cycles} * 1000u * 513u / 512u;
}

// After the handshake the drive keeps DATA pulled until its port is set for the steps.
bool pacedReady() {
  PollResult r =
      platform().poll(LptControlPort, CableData, 0, stableRepeatsFor(kPacedReadyUs), true);
  return r.reached;
}

namespace {

// ---- The check ----
// The XOR of the data and the status, and a 16-bit check over the 129 words of data, status and
// XOR: an element c of GF(65536), as a pair (hi, lo) over GF(256) (x^8 + x^7 + x^2 + x + 1) with
// y^2 = y + 2, into which each word goes as c := c*y + hi*(y + 1) + lo, and which is multiplied
// by y twice at the end. y has order 65535 and y + 1 = y^256, so each byte of the frame, the
// check's own two included, has a weight no other byte has: two bytes changed in the same way
// always change it.
uint8_t doubled(uint8_t v) {
  return static_cast<uint8_t>(v & 0x80 ? (v << 1) ^ 0x87 : v << 1);
}

struct Check {
  uint8_t hi, lo;
};

Check timesY(Check c, uint8_t wordHi, uint8_t wordLo) {
  return {static_cast<uint8_t>(c.hi ^ c.lo ^ wordHi),
          static_cast<uint8_t>(doubled(c.hi) ^ wordHi ^ wordLo)};
}

}  // namespace

// Swaps the two bit pairs of each nibble back into the drive's order.
void buildFastDecodeTable() {
  for (int i = 0; i < 256; ++i) {
    FastDecodeTable[i] = static_cast<uint8_t>(((i & 0x33) << 2) | ((i & 0xCC) >> 2));
  }
}

bool frameChecksOut(const uint8_t* frame) {
  uint8_t xorAll = 0;
  for (int i = 0; i <= kFrameStatusByte; ++i) xorAll ^= frame[i];
  Check c{0, 0};
  for (int i = 0; i <= kFrameCheckByte; i += 2) c = timesY(c, frame[i], frame[i + 1]);
  c = timesY(timesY(c, 0, 0), 0, 0);
  return frame[kFrameCheckByte] == xorAll && frame[kFrameCheckHigh] == c.hi &&
         frame[kFrameCheckLow] == c.lo;
}

// Pulls CLK, waits at most `limit` microseconds for the drive to pull DATA, releases CLK. The drive
// holds its answer until CLK is released, so the answer is taken only once DATA has stayed low
// for kAnswerHoldUs of single reads in a row (more than the 46 us that DATA can stay low within
// a byte of a transfer). A drive still sending a sector the PC has given up on is therefore
// not taken for an answer: the PC waits for the drive's next handshake and the two are in step
// again, instead of the PC running a sector ahead for the rest of the run and leaving the drive
// program waiting in its handshake, deaf to the bus, when the PC next sends a command. A drive
// that has let one wait run out is taken as gone, as the bus does: later waits are short until
// one is answered or a byte goes through on the bus, so that a drive switched off in the middle
// of a track costs one long wait, not one for each sector.
int handshakeWithin(uint32_t limit) {
  Platform& pc = platform();
  bool wereEnabled = pc.interruptsEnabled();
  pc.disableInterrupts();
  ControlShadow ^= CableClk;
  pc.outPort(LptControlPort, ControlShadow);
  uint32_t budget = handshakeBound(limit);
  bool answered = false;
  while (!answered) {
    PollResult low = pc.poll(LptControlPort, CableData, CableData, budget, true);
    if (!low.reached) break;
    budget -= low.repeats;
    PollResult held =
        pc.pollWhile(LptControlPort, CableData, CableData, readsFor(kAnswerHoldUs), false);
    answered = !held.reached;
    if (budget <= held.repeats) break;
    budget -= held.repeats;
  }
  DriveUnresponsive = !answered;
  ControlShadow ^= CableClk;
  pc.outPort(LptControlPort, ControlShadow);
  restoreInterrupts(wereEnabled);
  return answered ? 0 : -1;
}

int fastHandshake() {
  return handshakeWithin(kSectorAnswerUs);
}

// Each byte: wait for the start state (both lines pulled), four samples at the tuned delays,
// wait for the stop state. Decoding happens in the drive's released gap after the stop.
int fastReceive(uint8_t* buffer, int n) {
  Platform& pc = platform();
  const uint16_t port = LptControlPort;
  bool wereEnabled = pc.interruptsEnabled();
  pc.disableInterrupts();
  uint8_t check = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t budget = readsFor(kFastByteUs);
    if (!awaitLines(port, kBothLines, budget)) {
      restoreInterrupts(wereEnabled);
      return -1;
    }
    pc.countdown(static_cast<uint16_t>(SampleDelays[0]));
    uint8_t raw = pc.inPort(port) & kBothLines;
    pc.countdown(static_cast<uint16_t>(SampleDelays[1]));
    raw |= (pc.inPort(port) & kBothLines) >> 1;
    pc.countdown(static_cast<uint16_t>(SampleDelays[2]));
    raw |= (pc.inPort(port) & kBothLines) << 4;
    pc.countdown(static_cast<uint16_t>(SampleDelays[3]));
    raw |= (pc.inPort(port) & kBothLines) << 3;
    if (!awaitLines(port, 0, budget)) {
      restoreInterrupts(wereEnabled);
      return -1;
    }
    buffer[i] = FastDecodeTable[raw];
    check ^= buffer[i];
  }
  restoreInterrupts(wereEnabled);
  return check;
}

// The bytes of a frame from its start, four steps each, the first counted from the drive's ready
// (seen by `readyBy`); before the first step of byte `breakAt` the drive has `breakAfter` cycles
// of work. Returns the XOR of the bytes, or -1 when some step's lines never settled (all steps
// are taken all the same).
int pacedReceive(uint8_t* buffer, int n, uint64_t readyBy, int breakAt, uint16_t breakAfter) {
  Platform& pc = platform();
  bool wereEnabled = pc.interruptsEnabled();
  pc.disableInterrupts();
  bool settled = true;
  uint64_t answerBy = readyBy;
  uint8_t check = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t byte = 0;
    for (int s = 0; s < 4; ++s) {
      const uint16_t after = s == 0 && i == breakAt ? breakAfter : kPacedSteps[s].afterCycles;
      byte |= pacedStep(s, after, answerBy, settled);
    }
    buffer[i] = byte;
    check ^= byte;
  }
  // The drive keeps its last answer on the lines until ATN changes again: once pulled, which
  // lets go of the lines, and released, which gives the port back to the DOS.
  askForStep(kPacedEndAfter, answerBy);
  ControlShadow ^= CableAtn;
  pc.outPort(LptControlPort, ControlShadow);
  pc.waitNs(static_cast<uint32_t>(driveCyclesNs(kPacedEndBound) + kLineSettleNs));
  restoreInterrupts(wereEnabled);
  return settled ? check : -1;
}

int fastReadSector(uint8_t* frame) {
  platform().disableInterrupts();
  if (fastHandshake() < 0) {
    platform().enableInterrupts();
    return -1;
  }
  int received = -1;
  if (FastTransfer == TransferPaced) {
    const bool ready = pacedReady();
    const uint64_t start = platform().clockNs();
    LastFrameAt = start;
    received = pacedReceive(frame, kSectorFrameLength, start, kFrameTailStart, kPacedTailAfter);
    LastFrameNs =
        static_cast<uint32_t>(std::min<uint64_t>(platform().clockNs() - start, UINT32_MAX));
    if (!ready) received = -1;
  } else {
    received = fastReceive(frame, kSectorFrameLength);
    LastFrameNs = 0;
  }
  platform().enableInterrupts();
  return received >= 0 && frameChecksOut(frame) ? 1 : 0;
}
