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
constexpr int kSectorFrameLength = 258;

constexpr uint8_t kPatternByte = 0x66;
constexpr int kTriplesPerPass = 50;
constexpr int kGoodTriplesNeeded = 30;
constexpr unsigned kPassPauseMs = 20;

// What each of the four samples carries of a byte, and what it must read for the pattern
// byte $66. The first rule a triple breaks names the delay before the wrong sample.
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
  sendBuffer(device, kCommandChannel, MemoryExecuteCommand, kMemoryExecuteLength);
}

// Nine records of 32 bytes; the last carries the program's final 7 bytes and filler that lands
// beyond the program, where nothing reads it.
void downloadDriveProgram(int device) {
  for (int offset = 0; offset < kDriveProgramSize; offset += kMemoryWriteData) {
    int count = kDriveProgramSize - offset;
    if (count > kMemoryWriteData) count = kMemoryWriteData;
    fillMemoryWrite(static_cast<uint16_t>(kDriveProgramAddress + offset), DriveProgram + offset,
                    count);
    MemoryWriteCommand[5] = kMemoryWriteData;
    memset(MemoryWriteCommand + kMemoryWriteHeader + count, kMemoryWriteFiller,
           kMemoryWriteData - count);
    sendBuffer(device, kCommandChannel, MemoryWriteCommand, sizeof MemoryWriteCommand);
  }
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

// Index of the delay to grow for a badly sampled triple, or -1 when every byte is $66 (the four
// masks cover all eight bits, so passing every rule means exactly that).
int delayToGrow(const uint8_t* triple) {
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) {
      if ((triple[i] & kSampleRules[k].mask) != kSampleRules[k].want) return k;
    }
  }
  return -1;
}

// Up to 50 triples of the pattern; returns how many arrived whole.
int receivePatternTriples() {
  int good = 0;
  uint8_t triple[3];
  for (int t = 0; t < kTriplesPerPass; ++t) {
    // Skip a start state already under way: the triple begins with the next one.
    PollResult idle =
        platform().pollWhile(LptControlPort, kBothLines, kBothLines, kFastByteReads - 1, false);
    if (!idle.reached || fastReceive(triple, 3) < 0) break;
    int k = delayToGrow(triple);
    if (k < 0) {
      ++good;
    } else {
      SampleDelays[k] = static_cast<int16_t>(SampleDelays[k] + TuneStep);
    }
  }
  return good;
}

// One run of the pattern entry. The drive answers its handshake right after the command, so a
// short bound keeps a missing drive from holding the synchronisation for long.
int synchronisationPass(int device) {
  sendMemoryExecute(device, kPatternEntry);
  platform().disableInterrupts();
  int good = 0;
  if (handshakeWithin(kPatternAnswerPolls) == 0) good = receivePatternTriples();
  platform().enableInterrupts();
  platform().delayMs(kPassPauseMs);
  return good;
}

bool synchronise(int device) {
  int good = 0;
  for (int pass = 0; pass < kSyncPassLimit; ++pass) {
    good += synchronisationPass(device);
    if (good >= kGoodTriplesNeeded) return true;
  }
  return false;
}

void startReadRun(int device, const uint8_t* parameters, int count) {
  fillMemoryWrite(kFastParameterBlock, parameters, count);
  sendBuffer(device, kCommandChannel, MemoryWriteCommand, kMemoryWriteHeader + count);
  sendMemoryExecute(device, kReadEntry);
}

}  // namespace

// Swaps the two bit pairs of each nibble back into the drive's order.
void buildFastDecodeTable() {
  for (int i = 0; i < 256; ++i) {
    FastDecodeTable[i] = static_cast<uint8_t>(((i & 0x33) << 2) | ((i & 0xCC) >> 2));
  }
}

void installFastLoader(int device) {
  writeOut("Initializing...\n");
  buildFastDecodeTable();
  writeOut("Downloading Fast Loader...\n");
  downloadDriveProgram(device);
  writeOut("Synchronizing Connection...\n");
  for (int16_t& delay : SampleDelays) delay = static_cast<int16_t>((delay >> 1) + 1);
  if (synchronise(device)) {
    // Move the first sample from the edge where tuning stopped towards the middle of its pair.
    SampleDelays[0] = static_cast<int16_t>(SampleDelays[0] + SampleDelays[0] / 3);
    writeOut("Fast Loader Ready.\n");
  } else {
    writeOut("Synchronization failed !\n");
  }
  closeChannel(device, kCommandChannel);
}

void fastStartTrack(int device, int track, int firstSector, int count, int step) {
  const uint8_t parameters[4] = {static_cast<uint8_t>(track), static_cast<uint8_t>(firstSector),
                                 static_cast<uint8_t>(count), static_cast<uint8_t>(step)};
  startReadRun(device, parameters, 4);
}

// The step byte is left out, so the drive keeps the one of the last whole-track run.
void fastStartSector(int device, int track, int sector) {
  const uint8_t parameters[3] = {static_cast<uint8_t>(track), static_cast<uint8_t>(sector), 1};
  startReadRun(device, parameters, 3);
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
  int check = fastReceive(frame, kSectorFrameLength);
  platform().enableInterrupts();
  return check == 0 ? 1 : 0;
}
