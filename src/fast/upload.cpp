// The drive programs' upload: a small receiver (loader.s) written with memory-write commands,
// which then takes the program a bit at a time, paced by the PC on CLK with the bit on DATA, and
// answers whether what arrived fits its check. Each of the PC's waits is a bound of the
// receiver's own cycles (the assembler's exports) read on the PC's timer, so that a pause of
// the PC only makes a bit longer.
#include <algorithm>
#include <cstring>

#include "fast/fast.h"
#include "fast/program/loader_program.h"
#include "link/link.h"
#include "shell/platform.h"

namespace {

constexpr int kMemoryExecuteLength = 5;  // "M-E", address low, address high
constexpr uint32_t kReadyUs = 100000;    // the DOS runs the receiver's "M-E" in well under this
constexpr uint32_t kLetGoUs = 1000;      // it lets go of CLK within tens of cycles
constexpr int kFlushBytes = 3;

struct Sender {
  uint64_t readBy = 0;  // when the receiver's read of the last change must have been made
  uint8_t sum1 = 0, sum2 = 0;
};

// One bit: DATA pulled for a 1, then CLK changed once DATA has settled; then the wait until the
// receiver must have read the port, which is when the next bit may go onto DATA.
void sendBit(Sender& s, bool one, uint16_t work) {
  Platform& pc = platform();
  ControlShadow =
      static_cast<uint8_t>(one ? ControlShadow | CableData : ControlShadow & ~CableData);
  pc.outPort(LptControlPort, ControlShadow);
  pc.waitNs(kLineSettleNs);
  ControlShadow ^= CableClk;
  pc.outPort(LptControlPort, ControlShadow);
  const uint64_t changed = pc.clockNs();
  s.readBy = std::max(changed + driveCyclesNs(kLoaderPoll), s.readBy + driveCyclesNs(work));
  pc.waitNs(static_cast<uint32_t>(s.readBy + kLineSettleNs - changed));
}

// Eight bits, lowest first; the receiver has more work before a byte's first bit.
void sendByte(Sender& s, uint8_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    sendBit(s, (value >> bit) & 1, bit == 0 ? kLoaderByteWork : kLoaderBitWork);
  }
}

void sendCounted(Sender& s, uint8_t value) {
  sendByte(s, value);
  s.sum1 = static_cast<uint8_t>(s.sum1 + value);
  s.sum2 = static_cast<uint8_t>(s.sum2 + s.sum1);
}

// The receiver pulls CLK when it is ready and lets go of it once the PC has pulled DATA; after
// the check it pulls DATA for a while when what arrived fits.
bool receiverReady() {
  Platform& pc = platform();
  if (!pc.poll(LptControlPort, CableClk, CableClk, stableRepeatsFor(kReadyUs), true).reached) {
    return false;
  }
  ControlShadow |= CableData;
  pc.outPort(LptControlPort, ControlShadow);
  return pc.poll(LptControlPort, CableClk, 0, stableRepeatsFor(kLetGoUs), true).reached;
}

bool sendThroughReceiver(const uint8_t* bytes, int size) {
  Platform& pc = platform();
  const bool wereEnabled = pc.interruptsEnabled();
  pc.disableInterrupts();
  const uint8_t idle = ControlShadow;
  bool accepted = false;
  if (receiverReady()) {
    // The receiver sees its own release of CLK and reaches its first poll after it: no change of
    // CLK may come before (a fast port would make one before its next read).
    pc.waitNs(static_cast<uint32_t>(driveCyclesNs(kLoaderByteWork)));
    Sender s;
    s.readBy = pc.clockNs();
    for (int i = 0; i < size; ++i) sendCounted(s, bytes[i]);
    const uint8_t sum1 = s.sum1, sum2 = s.sum2;
    sendByte(s, sum1);
    sendByte(s, sum2);
    ControlShadow = static_cast<uint8_t>(ControlShadow & ~CableData);
    pc.outPort(LptControlPort, ControlShadow);
    const uint64_t now = pc.clockNs();
    const uint64_t answerBy = s.readBy + driveCyclesNs(kLoaderAnswerBound) + kLineSettleNs;
    if (answerBy > now) pc.waitNs(static_cast<uint32_t>(answerBy - now));
    accepted = (pc.inPort(LptControlPort) & CableData) != 0;
    // A receiver that lost a change still waits for bits, deaf to the bus: a few more bytes let
    // it finish and return to the DOS, which takes changes of CLK alone for nothing.
    for (int i = 0; i < kFlushBytes && !accepted; ++i) sendByte(s, 0);
  }
  ControlShadow = idle;
  pc.outPort(LptControlPort, ControlShadow);
  if (wereEnabled) pc.enableInterrupts();
  return accepted;
}

}  // namespace

bool uploadThroughReceiver(int device, uint16_t address, const uint8_t* bytes, int size) {
  uint8_t* c = MemoryExecuteCommand;
  ErrorFlag = 0;
  c[3] = static_cast<uint8_t>(kLoaderEntry & 0xFF);
  c[4] = static_cast<uint8_t>(kLoaderEntry >> 8);
  uint8_t* p = c + kMemoryExecuteLength - kLoaderParamTarget;  // where $0205 lands
  p[kLoaderParamTarget] = static_cast<uint8_t>(address & 0xFF);
  p[kLoaderParamTarget + 1] = static_cast<uint8_t>(address >> 8);
  p[kLoaderParamCount] = static_cast<uint8_t>(size & 0xFF);
  p[kLoaderParamCount + 1] = static_cast<uint8_t>(size >> 8);
  DriveProgramMayRun = true;
  sendBuffer(device, CommandChannel, c, kMemoryExecuteLength + 4);
  return ErrorFlag == 0 && sendThroughReceiver(bytes, size);
}
