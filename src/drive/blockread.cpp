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

// Whether a failed read may have left channel 8 unusable. A transfer that broke off in the middle
// of a byte leaves the drive that byte half received, and the PC's next line changes clock in the
// rest of it with bits of their own: a secondary address can arrive as a CLOSE (of channel 8, or
// of channel 15, which closes them all) and a command as another command. Every later "U1" on a
// closed channel 8 fails with 70, NO CHANNEL, and the rest of the disk with it. Only a read error
// of the disk (20-29), reported over a clean link, says nothing about the channel; a drive that
// gave no status at all is not asked again here.
bool channelInDoubt() {
  const bool diskError = BlockReadStatus >= 20 && BlockReadStatus <= 29;
  return BlockReadStatus >= 0 && (ErrorFlag != 0 || !diskError);
}

// Closing channel 15 closes every channel of the drive, whatever a garbled byte opened or
// closed; channel 8 then gets a fresh buffer, as the import opened it.
void restoreBufferChannel(int device) {
  closeChannel(device, CommandChannel);
  openChannel(device, BufferChannel, "#");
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
  if (good == 0 && channelInDoubt()) restoreBufferChannel(device);
  return good;
}
