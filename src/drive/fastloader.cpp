// Fast loader: writes the drive program, tunes the sampling delays against the drive's pattern,
// starts the drive's read runs and takes each sector two bits at a time from CLK and DATA.
#include <cstring>

#include "drive/drive.h"
#include "drive/program/drive_program.h"
#include "link/link.h"
#include "shell/platform.h"

uint8_t FastDecodeTable[256];
int16_t SampleDelays[4] = {1, 1, 1, 1};
uint8_t MemoryWriteCommand[38] = {'M', '-', 'W'};
uint8_t MemoryExecuteCommand[5] = {'M', '-', 'E'};

namespace {

// Control-port read-back: bit 1 reads 1 while CLK is low, bit 3 while DATA is low.
constexpr uint8_t kClkLine = 0x02;
constexpr uint8_t kDataLine = 0x08;
constexpr uint8_t kBothLines = kClkLine | kDataLine;

constexpr int kCommandChannel = 15;
constexpr int kMemoryWriteHeader = 6;  // "M-W", address low, address high, count
constexpr int kMemoryWriteData = 32;
constexpr int kMemoryExecuteLength = 5;

constexpr uint8_t kPatternByte = 0x66;
constexpr int kTriplesPerPass = 85;  // the whole triples of the pattern's 256 bytes
// The check of the placed delays: about a sector's worth of the pattern, of which at most one
// triple may be bad. A PC that loses more than that loses most sectors, and is better told so.
constexpr int kCheckTriples = 85;
constexpr int kBadTriplesAllowed = 1;
constexpr int kPlacements = 2;  // a check that fails is given one new placement
constexpr int kSilentPassesAllowed = 2;
// After a pass the drive must be done with the pattern before the next command: a pass that took
// all its triples leaves it a byte and the check bytes to send; one that ended early, the rest
// of the pattern (256 bytes of 92 cycles, about 24 ms).
constexpr unsigned kPassPauseMs = 25;
constexpr unsigned kWholePassPauseMs = 1;

// What each of the four samples carries of a byte, and what it must read for the pattern
// byte $66.
struct SampleRule {
  uint8_t mask;
  uint8_t want;
};
constexpr SampleRule kSampleRules[4] = {{0x0A, 0x02}, {0x05, 0x04}, {0xA0, 0x20}, {0x50, 0x40}};

void restoreInterrupts(bool wereEnabled) {
  if (wereEnabled) platform().enableInterrupts();
}

void fillMemoryWrite(uint16_t address, const uint8_t* data, int count) {
  MemoryWriteCommand[3] = static_cast<uint8_t>(address & 0xFF);
  MemoryWriteCommand[4] = static_cast<uint8_t>(address >> 8);
  MemoryWriteCommand[5] = static_cast<uint8_t>(count);
  memcpy(MemoryWriteCommand + kMemoryWriteHeader, data, count);
}

void sendMemoryExecute(int device, uint16_t address) {
  MemoryExecuteCommand[3] = static_cast<uint8_t>(address & 0xFF);
  MemoryExecuteCommand[4] = static_cast<uint8_t>(address >> 8);
  DriveProgramMayRun = true;
  sendBuffer(device, kCommandChannel, MemoryExecuteCommand, kMemoryExecuteLength);
}

// Nine records of 32 bytes; the last carries the program's final bytes and filler that lands
// beyond the program, where nothing reads it. False after a bus error: a program that may not
// have arrived whole is never started.
bool downloadDriveProgram(int device) {
  ErrorFlag = 0;
  for (int offset = 0; offset < kDriveProgramSize && ErrorFlag == 0; offset += kMemoryWriteData) {
    int count = kDriveProgramSize - offset;
    if (count > kMemoryWriteData) count = kMemoryWriteData;
    fillMemoryWrite(static_cast<uint16_t>(kDriveProgramAddress + offset), DriveProgram + offset,
                    count);
    MemoryWriteCommand[5] = kMemoryWriteData;
    memset(MemoryWriteCommand + kMemoryWriteHeader + count, kMemoryWriteFiller,
           kMemoryWriteData - count);
    sendBuffer(device, kCommandChannel, MemoryWriteCommand, sizeof MemoryWriteCommand);
  }
  return ErrorFlag == 0;
}

// Pulls CLK, waits at most `limit` repeats for the drive to pull DATA, releases CLK. The drive
// holds its answer until CLK is released, so the answer is taken only once DATA has stayed low
// for kAnswerHoldReads single reads in a row (more than the 46 us that DATA can stay low within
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
  ControlShadow ^= kClkLine;
  pc.outPort(LptControlPort, ControlShadow);
  uint32_t budget = handshakeBound(limit);
  bool answered = false;
  while (!answered) {
    PollResult low = pc.poll(LptControlPort, kDataLine, kDataLine, budget, true);
    if (!low.reached) break;
    budget -= low.repeats;
    PollResult held = pc.pollWhile(LptControlPort, kDataLine, kDataLine, kAnswerHoldReads, false);
    answered = !held.reached;
    if (budget <= held.repeats) break;
    budget -= held.repeats;
  }
  DriveUnresponsive = !answered;
  ControlShadow ^= kClkLine;
  pc.outPort(LptControlPort, ControlShadow);
  restoreInterrupts(wereEnabled);
  return answered ? 0 : -1;
}

// Waits until both lines read `want` (both pulled or both released), taking the reads from the
// byte's shared budget.
bool awaitLines(uint16_t port, uint8_t want, uint32_t& budget) {
  if (budget == 0) return false;
  PollResult r = platform().poll(port, kBothLines, want, budget - 1, false);
  budget -= r.repeats + 1;
  return r.reached;
}

bool sampleRight(const uint8_t* triple, int sample) {
  for (int i = 0; i < 3; ++i) {
    if ((triple[i] & kSampleRules[sample].mask) != kSampleRules[sample].want) return false;
  }
  return true;
}

// The synchronisation places the four samples one after the other, each in the middle of its
// pair's window. For sample k the delay before it starts at 1, so that the sample falls in the
// state before its pair, and grows by TuneStep after every triple. The delays at which the pair
// reads right in all three bytes of the triple mark out the window: they form a cluster, in which
// fewer than kPastWindow wrong triples in a row (a stall, a flipped sample, the ragged edges of a
// noisy PC) do not end it. Once a cluster of at least kShortestWindow right triples has been
// followed by kPastWindow wrong ones, the delay goes to the mean of the delays that read right in
// it: on a noisy PC the edges blur alike on both sides, and the mean stays where the sample is
// most often right. The pattern's neighbouring states differ from each pair, so the window shows
// at both ends. When all four are placed, the pattern must come whole in all but
// kBadTriplesAllowed of the next kCheckTriples triples; when it does not, the four are placed
// once more from the start, since a placement near a noisy PC's limit may have been unlucky.
constexpr int kShortestWindow = 3;
constexpr int kPastWindow = 4;

struct Placement {
  int sample;         // 0-3: being placed; 4: all placed, the pattern is being checked
  uint32_t delay;     // the delay before it being tried
  int wrongInRow;     // wrong triples since the last right one
  uint32_t rights;    // right triples in the current cluster
  uint64_t rightSum;  // the sum of their delays
  uint32_t ceiling;   // no delay grows beyond this: about a byte's time, and 16 bits
  int good, bad;      // triples of the check
  int placements;     // begun so far
  bool failed;
};
Placement Place;

void setDelay(uint32_t delay) {
  Place.delay = delay;
  SampleDelays[Place.sample] = static_cast<int16_t>(static_cast<uint16_t>(delay));
}

void startPlacing(int sample) {
  if (sample == 0) {
    ++Place.placements;
    Place.good = Place.bad = 0;
  }
  Place.sample = sample;
  Place.wrongInRow = kPastWindow;  // no cluster yet
  Place.rights = 0;
  if (sample < 4) setDelay(1);
}

void settle() {
  setDelay(static_cast<uint32_t>(Place.rightSum / Place.rights));
  startPlacing(Place.sample + 1);
}

void placeSample(bool right) {
  if (right) {
    if (Place.wrongInRow >= kPastWindow) {  // a new cluster
      Place.rights = 0;
      Place.rightSum = 0;
    }
    ++Place.rights;
    Place.rightSum += Place.delay;
    Place.wrongInRow = 0;
  } else if (++Place.wrongInRow >= kPastWindow && Place.rights >= kShortestWindow) {
    settle();
    return;
  }
  uint32_t next = Place.delay + TuneStep;
  if (next <= Place.ceiling) {
    setDelay(next);
  } else if (Place.wrongInRow < kPastWindow && Place.rights >= kShortestWindow) {
    settle();  // still open at the ceiling: the window is taken to end there
  } else {
    Place.failed = true;  // the pair was never seen whole: this PC cannot sample the transfer
  }
}

void takeTriple(const uint8_t* triple) {
  if (Place.sample < 4) {
    placeSample(sampleRight(triple, Place.sample));
    return;
  }
  bool whole = true;
  for (int k = 0; k < 4; ++k) whole = whole && sampleRight(triple, k);
  if (whole) {
    ++Place.good;
  } else if (++Place.bad > kBadTriplesAllowed) {
    if (Place.placements < kPlacements) {
      startPlacing(0);
    } else {
      Place.failed = true;
    }
  }
}

bool placementDone() {
  return Place.failed || Place.good + Place.bad >= kCheckTriples;
}

// Up to a pattern's worth of triples, each taken by the placement; returns how many came.
int receivePatternTriples() {
  uint8_t triple[3];
  int t = 0;
  for (; t < kTriplesPerPass && !placementDone(); ++t) {
    // Skip a start state already under way: the triple begins with the next one.
    PollResult idle =
        platform().pollWhile(LptControlPort, kBothLines, kBothLines, kFastByteReads - 1, false);
    if (!idle.reached || fastReceive(triple, 3) < 0) break;
    takeTriple(triple);
  }
  return t;
}

// One run of the pattern entry; false when the drive did not answer its handshake. The drive
// answers right after the command, so a short bound keeps a missing drive from holding the
// synchronisation for long.
bool synchronisationPass(int device) {
  ErrorFlag = 0;
  sendMemoryExecute(device, kPatternEntry);
  if (ErrorFlag != 0) return false;
  platform().disableInterrupts();
  bool answered = handshakeWithin(kPatternAnswerPolls) == 0;
  bool whole = answered && receivePatternTriples() == kTriplesPerPass;
  platform().enableInterrupts();
  platform().delayMs(whole ? kWholePassPauseMs : kPassPauseMs);
  return answered;
}

// A drive that does not run the pattern twice in a row is not going to: it may sit in the drive
// program's handshake, deaf to the bus, until it is reset.
bool synchronise(int device) {
  Place = Placement{};
  Place.ceiling = SpeedIndex < 0xFFFF ? SpeedIndex : 0xFFFF;
  startPlacing(0);
  int silent = 0;
  for (int pass = 0; pass < kSyncPassLimit && !placementDone(); ++pass) {
    silent = synchronisationPass(device) ? 0 : silent + 1;
    if (silent >= kSilentPassesAllowed) return false;
  }
  return placementDone() && !Place.failed;
}

// The three check bytes as the drive program makes them, over the data and then the status byte:
// the XOR; the doubled byte, into which the running XOR is added after every byte before it is
// doubled in GF(256) (modulo x^8 + x^4 + x^3 + x^2 + 1); and the halved byte, into which the
// doubled one is added before it is halved.
uint8_t doubled(uint8_t v) {
  return static_cast<uint8_t>(v & 0x80 ? (v << 1) ^ 0x1D : v << 1);
}
uint8_t halved(uint8_t v) {
  return static_cast<uint8_t>(v & 0x01 ? (v >> 1) ^ 0x8E : v >> 1);
}

bool frameChecksOut(const uint8_t* frame) {
  uint8_t check = 0, up = 0, down = 0;
  for (int i = 0; i <= kFrameStatusByte; ++i) {
    check ^= frame[i];
    up = doubled(up ^ check);
    down = halved(down ^ up);
  }
  return frame[kFrameCheckByte] == check && frame[kFrameDoubledByte] == up &&
         frame[kFrameHalvedByte] == down;
}

// A run is not started when its parameters may not have arrived: with a stale count (0 after the
// last run, which the program takes as 256) the drive would send sectors that nobody takes and
// wait in its handshake for the next one, deaf to the bus. A bus error in the "M-E" itself leaves
// it open whether the run started, and only reading it keeps the two in step.
int startReadRun(int device, const uint8_t* parameters, int count) {
  ErrorFlag = 0;
  fillMemoryWrite(kFastParameterBlock, parameters, count);
  sendBuffer(device, kCommandChannel, MemoryWriteCommand, kMemoryWriteHeader + count);
  if (ErrorFlag != 0) return -1;
  sendMemoryExecute(device, kReadEntry);
  return 0;
}

}  // namespace

// Swaps the two bit pairs of each nibble back into the drive's order.
void buildFastDecodeTable() {
  for (int i = 0; i < 256; ++i) {
    FastDecodeTable[i] = static_cast<uint8_t>(((i & 0x33) << 2) | ((i & 0xCC) >> 2));
  }
}

// When the synchronisation fails the drive may be left in the drive program's handshake, where
// it hears nothing on the bus: channel 15 is left open for the caller's reset of the drive.
int installFastLoader(int device) {
  writeOut("Initializing...\n");
  buildFastDecodeTable();
  writeOut("Downloading Fast Loader...\n");
  bool downloaded = downloadDriveProgram(device);
  writeOut("Synchronizing Connection...\n");
  if (!downloaded || !synchronise(device)) {
    writeOut("Synchronization failed !\n");
    return -1;
  }
  writeOut("Fast Loader Ready.\n");
  closeChannel(device, kCommandChannel);
  return 0;
}

int fastStartTrack(int device, int track, int firstSector, int count, int step) {
  const uint8_t parameters[4] = {static_cast<uint8_t>(track), static_cast<uint8_t>(firstSector),
                                 static_cast<uint8_t>(count), static_cast<uint8_t>(step)};
  return startReadRun(device, parameters, 4);
}

// The step byte is left out, so the drive keeps the one of the last whole-track run.
int fastStartSector(int device, int track, int sector) {
  const uint8_t parameters[3] = {static_cast<uint8_t>(track), static_cast<uint8_t>(sector), 1};
  return startReadRun(device, parameters, 3);
}

int fastHandshake() {
  return handshakeWithin(kSectorAnswerPolls);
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
    uint32_t budget = kFastByteReads;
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

int fastReadSector(uint8_t* frame) {
  platform().disableInterrupts();
  if (fastHandshake() < 0) {
    platform().enableInterrupts();
    return -1;
  }
  int received = fastReceive(frame, kSectorFrameLength);
  platform().enableInterrupts();
  return received >= 0 && frameChecksOut(frame) ? 1 : 0;
}
