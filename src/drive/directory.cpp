// The disk command typed by the user and the directory listing.
#include <cstdint>
#include <cstdio>

#include "drive/drive.h"
#include "link/link.h"
#include "shell/platform.h"

char CommandText[256];

namespace {

constexpr int DirectoryChannel = 0;
constexpr int EscapeKey = 27;

// A 1541 directory holds at most 144 files, 8 to each of the 18 sectors of track 18 after the
// BAM, and the listing adds the header and the blocks-free line. The drive's DOS follows the
// directory's chain of sectors wherever its links point, so a chain that loops (a sector linked
// to itself, or back to one before) is listed for ever. The listing ends a sector's entries
// beyond the most that a directory can hold.
constexpr int MostDirectoryFiles = 144;
constexpr int EntriesPerSector = 8;
constexpr int ListingLineBound = MostDirectoryFiles + 2 + EntriesPerSector;

// The drive marks a line by a link word whose 16-bit signed product is above zero.
bool announcesLine(int lo, int hi) {
  return static_cast<int16_t>(static_cast<uint16_t>(lo * hi)) > 0;
}

constexpr int NoKey = -1;
// A key other than ESC typed during the listing: it answers the "Press a key..." after it, as a
// key typed ahead would.
int TypedAhead = NoKey;

// One whole key: an extended key's scan code is part of it.
int readWholeKey() {
  const int key = platform().readKey();
  if (key == 0) platform().readKey();
  return key;
}

// Whether ESC has been typed; any other key typed meanwhile is kept for the prompt, unless an ESC
// follows it: the prompt after a stopped listing waits for a key of its own.
bool escapeTyped() {
  while (platform().keyWaiting()) {
    const int key = readWholeKey();
    if (key == EscapeKey) {
      TypedAhead = NoKey;
      return true;
    }
    TypedAhead = key;
  }
  return false;
}

// Line number, low byte first, as a signed 16-bit value; then the text bytes as they come, up
// to the zero byte that ends the line or the last byte of the stream. A byte that never arrived
// (a timeout, -1) is not data: the line ends there, and nothing is made up for it. False when
// not even the line number arrived.
bool printLine() {
  int a = receiveByte();
  int b = receiveByte();
  if (a < 0 || b < 0) return false;
  printOut("%d ", static_cast<int16_t>(static_cast<uint16_t>(b * 256 + a)));
  for (;;) {
    int c = receiveByte();
    if (c < 0) {
      printOut("\n");
      return true;
    }
    if (c != 0) {
      char character = static_cast<char>(c);
      platform().consoleWrite(&character, 1);
    } else {
      printOut("\n");
    }
    if (c == 0 || EoiFlag != 0) return true;
  }
}

// The lines of the stream up to its end, ESC or the line bound; the reason it stopped early, or
// nullptr at its end.
const char* listLines() {
  int lines = 0;
  do {
    int lo = receiveByte();
    int hi = receiveByte();
    if (lo < 0 || hi < 0) break;
    if (!announcesLine(lo, hi)) continue;
    if (printLine()) ++lines;
    if (EoiFlag != 0) break;
    if (escapeTyped()) return "Listing stopped.";
    if (lines >= ListingLineBound) {
      return "Listing stopped: more lines than a 1541 directory holds (its chain may loop).";
    }
  } while (EoiFlag == 0);
  return nullptr;
}

}  // namespace

// A word longer than the buffer is refused rather than cut: a cut command is another command
// (a scratch pattern cut short can match more files), so nothing is sent at all.
void sendDiskCommand(int device) {
  char word[128];
  printOut("\nDisk command: ");
  int length = platform().readWord(word, sizeof word);
  if (length < 0) return;  // the input ended before a word: nothing to send
  if (length > static_cast<int>(sizeof word) - 1) {
    printOut("Command too long !\n");
    return;
  }
  openChannel(device, CommandChannel, word);
  closeChannel(device, CommandChannel);
}

int showDirectory(int device, const char* pattern) {
  printOut("\nDirectory:\n\n");
  snprintf(CommandText, sizeof CommandText, "$%s", pattern != nullptr ? pattern : "");
  openChannel(device, DirectoryChannel, CommandText);
  busTalk(device, DirectoryChannel);
  receiveByte();  // load address
  receiveByte();
  TypedAhead = NoKey;
  const char* stopped = listLines();
  printOut("\n\n");
  if (stopped != nullptr) printOut("%s\n", stopped);
  // The drive stops talking at the UNTALK, in the middle of its stream or at its end.
  busUntalk();
  closeChannel(device, DirectoryChannel);
  printOut("Press a key...");
  const int key = TypedAhead != NoKey ? TypedAhead : readWholeKey();
  TypedAhead = NoKey;
  return key;
}
