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

void sendAtnByte(uint8_t command) {
  setData(released);
  if (command == UnlistenCommand) setClk(released);
  setAtn(pulled);
  setClk(pulled);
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
