// Addressing the drive on the serial bus and its channel operations. Data bytes to the drive are
// held back by one, so that the last byte of every transmission goes out with EOI.
#include <cstdint>

#include "link/link.h"
#include "shell/platform.h"

namespace {

constexpr uint8_t ListenCommand = 0x20;
constexpr uint8_t TalkCommand = 0x40;
constexpr uint8_t UnlistenCommand = 0x3F;
constexpr uint8_t UntalkCommand = 0x5F;
constexpr uint8_t DataSecondary = 0x60;
constexpr uint8_t CloseSecondary = 0xE0;
constexpr uint8_t OpenSecondary = 0xF0;

// The numbers of devices on the serial bus: 0 to 3 name the computer's own devices, and 31 is
// no device (LISTEN 31 is UNLISTEN).
constexpr int FirstBusDevice = 4;
constexpr int LastBusDevice = 30;
// A device that is not addressed lets go of DATA within about a millisecond of ATN's release;
// one that still holds it after twice that is a listener waiting for its talker.
constexpr unsigned ListenerAnswerMs = 2;
constexpr uint32_t ListenerReleaseUs = 1000;

bool Holding = false;
uint8_t PendingByte = 0;

// A secondary address follows its LISTEN or TALK while ATN stays pulled.
void sendSecondary(int secondary) {
  setClk(pulled);
  setData(released);
  platform().delayMs(1);
  sendByte(static_cast<uint8_t>(secondary | DataSecondary), false);
}

void addressDevice(uint8_t command, int device, int secondary) {
  flushPending();
  sendAtnByte(static_cast<uint8_t>(command + device));
  if (secondary >= 0) sendSecondary(secondary);
}

// The next command byte under the ATN that is pulled, for every device still on the bus; false
// when nobody holds DATA any more (the byte would get the report of a device not present) or
// when the byte was not taken (and reported).
bool nextUnderAtn(uint8_t command) {
  setClk(pulled);
  setData(released);
  platform().delayMs(1);
  if (dataReleased()) return false;
  return sendByte(command, false) == 0;
}

// A command byte under an ATN of its own: a 1541 hears nothing more under the ATN that brought
// it UNLISTEN. False when nothing answers ATN or the byte was not taken.
bool commandUnderAtn(uint8_t command) {
  setData(released);
  setAtn(pulled);
  return nextUnderAtn(command);
}

// After ATN's release, with CLK kept pulled as a talker keeps it: a listener holds DATA until its
// talker lets go of CLK. Usually every device has let go at once; one that still holds DATA after
// the poll (a millisecond) is given time by the clock.
bool listenerAnswers() {
  pollData(released, stableRepeatsFor(ListenerReleaseUs));
  if (lastDataReleased()) return false;
  platform().delayMs(ListenerAnswerMs);
  return !dataReleased();
}

void sendText(int device, int secondary, const char* text) {
  if (text == nullptr || *text == 0) return;
  busListen(device, secondary);
  for (const char* c = text; *c != 0; ++c) queueByte(static_cast<uint8_t>(*c));
  busUnlisten();
}

}  // namespace

void clearPending() {
  Holding = false;
}

// Before UNLISTEN the PC lets go of CLK for a moment. A listener takes that for a talker ready to
// send and lets go of DATA; one that still sees CLK released once it has seen ATN takes the
// commands to come as begun and misses the first: so nothing may hold the PC up in between.
void sendAtnByte(uint8_t command) {
  setData(released);
  const bool wereEnabled = platform().interruptsEnabled();
  platform().disableInterrupts();
  if (command == UnlistenCommand) setClk(released);
  setAtn(pulled);
  setClk(pulled);
  if (wereEnabled) platform().enableInterrupts();
  setData(released);
  // Every device on the bus answers ATN by pulling DATA within a millisecond.
  platform().delayMs(1);
  sendByte(command, false);
}

void flushPending() {
  if (!Holding) return;
  Holding = false;
  sendByte(PendingByte, true);
}

void queueByte(uint8_t value) {
  if (Holding) sendByte(PendingByte, false);
  PendingByte = value;
  Holding = true;
}

void busListen(int device, int secondary) {
  addressDevice(ListenCommand, device, secondary);
  setAtn(released);
}

void busTalk(int device, int secondary) {
  addressDevice(TalkCommand, device, secondary);
  // Turnaround: the PC becomes listener and hands CLK to the drive.
  setData(pulled);
  setAtn(released);
  setClk(released);
  pollClk(pulled, handshakeBound(TurnaroundBound));
  if (lastClkReleased()) {
    DriveUnresponsive = true;
    reportError("RD04 - No turnaround.");
  }
}

void busUnlisten() {
  flushPending();
  sendAtnByte(UnlistenCommand);
  releaseAll();
}

void busUntalk() {
  flushPending();
  setClk(pulled);
  setAtn(pulled);
  sendAtnByte(UntalkCommand);
  releaseAll();
}

void openChannel(int device, int channel, const char* name) {
  sendText(device, OpenSecondary | channel, name);
}

void closeChannel(int device, int channel) {
  if (channel < 0) return;
  busListen(device, CloseSecondary | channel);
  busUnlisten();
}

void sendString(int device, int channel, const char* text) {
  sendText(device, channel, text);
}

void sendBuffer(int device, int channel, const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  busListen(device, channel);
  for (int i = 0; i < length; ++i) queueByte(data[i]);
  busUnlisten();
}

// Every device on the serial bus answers ATN by pulling DATA, whether it is addressed or not. A
// transfer that uses ATN as its clock therefore runs only with the drive alone on the bus: any
// other device would pull DATA at every tick. Each number is listened to and unlistened again
// at once, so that no device is left listening.
//
// A LISTEN alone does not find a 1541: it holds DATA as a listener only for an open channel, and
// after a plain LISTEN it lets go about 120 us after ATN's release, as an absent device would.
// Its command channel is always open, so each number is named with the command channel's
// secondary, and a 1541 there then holds DATA as a printer does; with no byte and no EOI after
// it, the UNLISTEN leaves it no command to carry out. A 1541 that is not named lets go of DATA
// under ATN, so when nothing holds it after the LISTEN nobody is at that number, and the
// secondary is not sent at all.
int otherDeviceAnswering(int device) {
  const uint16_t errorFlag = ErrorFlag;
  const bool unresponsive = DriveUnresponsive;
  int found = 0;
  for (int n = FirstBusDevice; n <= LastBusDevice && found == 0; ++n) {
    if (n == device) continue;
    const bool taken = commandUnderAtn(static_cast<uint8_t>(ListenCommand + n));
    const bool named = taken && nextUnderAtn(DataSecondary | CommandChannel);
    // A 1541 that was not named waits for ATN's release in a loop of a few microseconds; an ATN
    // pulled again before it has seen the release goes unseen, and the UNLISTEN's would look
    // unanswered.
    setAtn(released);
    busyCount(SpeedIndex);
    if (named && listenerAnswers()) found = n;
    const bool unlistened = taken && commandUnderAtn(UnlistenCommand);
    // Each turn ends with the lines let go for a moment: a 1541 pulled back into ATN before it
    // has got off the bus after the last one misses the new ATN.
    releaseAll();
    if (!taken) break;  // nobody answers ATN: nobody is on the bus
    if (!unlistened) {
      found = -1;  // a device took the LISTEN but not the UNLISTEN: nothing can be said
      break;
    }
  }
  ErrorFlag = errorFlag;
  DriveUnresponsive = unresponsive;
  return found;
}
