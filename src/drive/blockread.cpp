// Reading one sector over the ordinary serial bus protocol with the drive's block commands.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "link/link.h"
#include "shell/platform.h"
#include "shell/shell.h"

namespace {

constexpr int BufferChannel = 8;
constexpr int SectorSize = 256;
constexpr const char* BlockReadCommand = "U1: 8 0";

// A blank, a minus sign and the ten digits of the widest int.
constexpr size_t NumberRoom = 12;
static_assert(sizeof "U1: 8 0" + 2 * NumberRoom <= sizeof CommandText,
              "the block-read command fits in CommandText");

// A sector the drive could not read still leaves 256 bytes in its buffer for the talk on
// channel 8, so only the drive's status tells a bad read: its first two digits are "00" when
// the sector was read. Returns the number those digits make, or -1 when the drive said nothing
// that begins with two digits.
int driveStatusNumber(int device) {
  busTalk(device, CommandChannel);
  int first = receiveByte();
  int second = (first >= 0 && EoiFlag == 0) ? receiveByte() : -1;
  busUntalk();
  if (first < '0' || first > '9' || second < '0' || second > '9') return -1;
  return (first - '0') * 10 + (second - '0');
}

int receiveSector(uint8_t* buffer) {
  int i = 0;
  for (;;) {
    int v = receiveByte();
    buffer[i] = static_cast<uint8_t>(v);
    ++i;
    if (EoiFlag != 0 || i == SectorSize || v < 0) return i;
  }
}

void announceBadSector() {
  platform().toneOn(2000);
  StatusLine("Bad sector ! Image file may be corrupted.");
  platform().delayMs(30);
  platform().toneOff();
}

}  // namespace

int BlockReadStatus = -1;

void appendNumber(char* text, int number) {
  char digits[NumberRoom + 1];
  snprintf(digits, sizeof digits, " %d", number);
  strcat(text, digits);
}

int readBlock(int device, int track, int sector, uint8_t* buffer) {
  ErrorFlag = 0;
  sendString(device, CommandChannel, "B-P 8 0");
  strcpy(CommandText, BlockReadCommand);
  appendNumber(CommandText, track);
  appendNumber(CommandText, sector);
  sendString(device, CommandChannel, CommandText);
  // Ask the drive whether it read the sector: the talk on channel 8 cannot tell.
  BlockReadStatus = driveStatusNumber(device);
  busTalk(device, BufferChannel);
  int count = receiveSector(buffer);
  int good = count == SectorSize && ErrorFlag == 0 && BlockReadStatus == 0 ? 1 : 0;
  if (good == 0) announceBadSector();
  busUntalk();
  return good;
}
