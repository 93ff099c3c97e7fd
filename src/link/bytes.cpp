// Byte transfer of the Commodore serial bus: the PC as talker (sendByte) and as listener
// (receiveByte), with EOI and the coded error reports.
#include <algorithm>
#include <cstdint>

#include "link/link.h"
#include "shell/platform.h"

uint16_t ErrorFlag = 0;
uint16_t EoiFlag = 0;
bool DriveUnresponsive = false;

uint32_t handshakeBound(uint32_t bound) {
  return stableRepeatsFor(DriveUnresponsive ? UnresponsiveBound : bound);
}

namespace {

// The drive's own timing within a byte, which the PC waits out (microseconds). A talker that
// means EOI holds CLK released until the listener acknowledges, one that does not pulls it within
// 200 us; after the acknowledge a talker that is busy may take a while to start the bits (one
// that never does is a read timeout); its sixteen CLK edges take about a millisecond; a listener
// takes a byte within a millisecond.
constexpr uint32_t kEoiWaitUs = 1000;
constexpr uint32_t kBitsAfterEoiUs = 500000;
constexpr uint32_t kByteBitsUs = 10000;
constexpr uint32_t kFrameAcknowledgeUs = 5000;
// The EOI acknowledge: polled in runs of this long, a pulse of at least this many nanoseconds,
// over by this long after the listener's ready.
constexpr uint32_t kEoiPollRunUs = 20;
constexpr uint64_t kEoiPulseNs = 40000;
constexpr uint64_t kEoiOverNs = 1000000;

constexpr const char* DeviceNotPresent = "SD01 - Device not present.";
constexpr const char* BitFramingError = "SD02 - Framing error.";
constexpr const char* AcknowledgeFramingError = "SD03 - Framing error.";
constexpr const char* ListenerNotReady = "SD04 - Listener not ready.";
constexpr const char* NoEoiAcknowledge = "SD05 - No EOI acknowledge.";
constexpr const char* ReadTimeout = "RD01 - Read timeout.";
constexpr const char* ReceiveFramingError = "RD02 - Framing error.";
constexpr const char* TalkerNotReady = "RD03 - Talker not ready.";

// The listener never answered the handshake: take CLK back, as the PC holds it between bytes,
// so that the lines stand as after a framing error and the next byte can start cleanly.
int listenerFault(const char* text) {
  DriveUnresponsive = true;
  setClk(pulled);
  platform().enableInterrupts();
  reportError(text);
  return 1;
}

// The listener's ready for data, with interrupts disabled. A listener busy with a long command
// (a format, a validate) keeps the PC waiting for up to minutes: past ListenerPromptBound the PC
// waits with interrupts enabled, so that its clock and the rest of the machine go on, and holds
// them off again from the moment the listener is ready.
bool listenerReady() {
  const uint32_t bound = handshakeBound(ListenerReadyBound);
  const uint32_t prompt = std::min(bound, stableRepeatsFor(ListenerPromptBound));
  pollData(released, prompt);
  if (lastDataReleased() || bound == prompt) return lastDataReleased();
  platform().enableInterrupts();
  pollData(released, bound - prompt);
  platform().disableInterrupts();
  return lastDataReleased();
}

// The listener's EOI acknowledge: DATA pulled for about 60 us, some 250 us after its ready. The
// PC polls for it in short runs and reads its timer after each: a PC held up for longer than the
// pulse (a pause that nothing can hold off) may have missed it. Once such a pause has come and
// the pulse would be over by the timer, the listener has acknowledged as far as the PC can know,
// and waits for the bits: taking that for a missing acknowledge would leave the byte, and with it
// the whole command, unsent.
bool eoiAcknowledged() {
  Platform& pc = platform();
  const uint64_t ready = pc.clockNs();
  const uint32_t run = stableRepeatsFor(kEoiPollRunUs);
  uint32_t left = handshakeBound(EoiAcknowledgeBound);
  bool heldUp = false;
  while (left > 0) {
    const uint64_t from = pc.clockNs();
    const uint32_t made = pollData(pulled, std::min(run, left - 1)) + 1;
    if (!lastDataReleased()) return true;
    const uint64_t now = pc.clockNs();
    heldUp = heldUp || now - from > uint64_t{made} * 2 * PortReadNs + kEoiPulseNs;
    if (heldUp && now - ready > kEoiOverNs) return true;
    left -= std::min(left, made);
  }
  return false;
}

// Ready to send, with interrupts disabled: wait for the listener's ready for data and, before
// the last byte, for its EOI acknowledge pulse to begin and end. Returns the report of the wait
// that ran out, or nullptr.
const char* awaitListener(bool withEoi) {
  if (withEoi) {
    if (!listenerReady()) return ListenerNotReady;
    if (!eoiAcknowledged()) return NoEoiAcknowledge;
  }
  return listenerReady() ? nullptr : ListenerNotReady;
}

// The acknowledge the PC sees is the quickest listener's: with a second device on the bus it may
// come at once, while a 1541 pulls DATA only 25-75 us after the eighth bit. The time between
// bytes (at least 100 us) held from there lets every listener take the byte before the next
// ready to send, and before ATN is released (at least 20 us after the byte).
uint32_t byteGap() {
  return SpeedIndex * 3 / 2;
}

// Eight bits, least significant first; a 1 is DATA released. Returns false after SD02.
bool sendBits(uint8_t value) {
  for (int i = 0; i < 8; ++i) {
    busyCount(SpeedIndex * 2);
    if (!dataReleased()) {
      platform().enableInterrupts();
      reportError(BitFramingError);
      return false;
    }
    setData(((value >> i) & 1) != 0);
    setClk(released);
    busyCount(SpeedIndex);
    setClk(pulled);
    setData(released);
  }
  return true;
}

// The talker holds CLK released for longer than the listener waits when it has only the last
// byte left: acknowledge that with a DATA pulse and give it time to start the bits.
void awaitFirstBit() {
  pollClk(pulled, stableRepeatsFor(kEoiWaitUs));
  if (!lastClkReleased()) return;
  EoiFlag = 1;
  setData(pulled);
  busyCount(SpeedIndex * 10);
  setData(released);
  pollClk(pulled, stableRepeatsFor(kBitsAfterEoiUs));
}

// All sixteen CLK edges of a byte share one budget of poll repeats, so a slow bit leaves less
// time for the rest; once it is spent, the remaining bits are sampled at once. Each bit is the
// DATA of the very reads that saw its CLK released: the talker sets DATA up before it lets go of
// CLK and holds it while CLK stays released, so a PC held up right after (an interrupt, a
// preempted thread on a real PC) still has the bit. One held up past a whole bit misses it; the
// talker then waits for the acknowledge with CLK pulled while the PC waits for a last bit, and
// the budget runs out: a framing error, never a short byte taken for a whole one.
int receiveBits(uint32_t& budget) {
  int value = 0;
  for (int i = 0; i < 8; ++i) {
    budget -= pollClk(released, budget);
    if (lastDataReleased()) value |= 1 << i;
    budget -= pollClk(pulled, budget);
  }
  return value;
}

}  // namespace

bool QuietErrors = false;

void reportError(const char* text) {
  if (!QuietErrors) printOut("Error: %s\n", text);
  ErrorFlag = 1;
}

int sendByte(uint8_t value, bool withEoi) {
  setData(released);
  if (dataReleased()) {
    reportError(DeviceNotPresent);
    return 1;
  }
  platform().disableInterrupts();
  setClk(released);
  if (const char* fault = awaitListener(withEoi)) return listenerFault(fault);
  setClk(pulled);
  if (!sendBits(value)) return 1;
  pollData(pulled, stableRepeatsFor(kFrameAcknowledgeUs));
  platform().enableInterrupts();
  if (lastDataReleased()) {
    reportError(AcknowledgeFramingError);
    return 1;
  }
  DriveUnresponsive = false;
  busyCount(byteGap());
  return 0;
}

int receiveByte() {
  EoiFlag = 0;
  setClk(released);
  pollClk(released, handshakeBound(TalkerReadyBound));
  if (!lastClkReleased()) {
    DriveUnresponsive = true;
    setData(released);
    EoiFlag = 1;
    reportError(TalkerNotReady);
    return -1;
  }
  platform().disableInterrupts();
  setData(released);
  awaitFirstBit();
  if (EoiFlag == 1 && lastClkReleased()) {
    platform().enableInterrupts();
    reportError(ReadTimeout);
    return -1;
  }
  uint32_t budget = stableRepeatsFor(kByteBitsUs);
  int value = receiveBits(budget);
  setData(pulled);
  platform().enableInterrupts();
  if (budget == 0) {
    reportError(ReceiveFramingError);
  } else {
    DriveUnresponsive = false;
  }
  if (EoiFlag == 1) releaseAll();
  return value;
}
