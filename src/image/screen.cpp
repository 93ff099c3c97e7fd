// The import screen: sector map, progress line, termination question and closing tones.
#include <cstdio>

#include "image/image.h"
#include "shell/platform.h"
#include "shell/shell.h"

// Code page 437: small bullet, inverse bullet, ring, inverse ring, question mark. These are
// control characters to the console's output, so cells go straight into screen memory.
const uint8_t MapGlyphs[5] = {0x07, 0x08, 0x09, 0x0A, 0x3F};

namespace {

constexpr int kEscape = 27;
constexpr unsigned kScreenRowBytes = 160;

struct ToneStep {
  unsigned hz;
  unsigned ms;
};

void playTones(const ToneStep* steps, int count) {
  for (int i = 0; i < count; ++i) {
    platform().toneOn(steps[i].hz);
    platform().delayMs(steps[i].ms);
  }
  platform().toneOff();
}

// One key as the user pressed it: an extended key (0, then its scan code) is read whole and
// comes back above 255, so that its scan code is never taken for a letter or ESC.
int readWholeKey() {
  int key = platform().readKey();
  if (key == 0) key = 0x100 + platform().readKey();
  return key;
}

void writeTwoDigits(int column, int row, int number) {
  platform().gotoXY(column, row);
  printOut("%c%c", '0' + number / 10, '0' + number % 10);
}

}  // namespace

void clearToBanner() {
  platform().clearScreen();
  writeOut("Rivlane 2.2");
}

void drawMapHeadings() {
  for (int track = 1; track <= kImportTracks; ++track) writeTwoDigits(2 * track + 1, 3, track);
  for (int sector = 0; sector <= 20; ++sector) writeTwoDigits(1, sector + 4, sector);
}

void drawCell(int track, int sector, CellState state) {
  const unsigned offset = kScreenRowBytes * (sector + 3) + 4 * track;
  platform().pokeScreen(offset, MapGlyphs[state]);
  platform().pokeScreen(offset + 2, MapGlyphs[state]);
}

// With nothing to transfer (a BAM that marks every sector free) all there is to do is done.
void showProgress(uint16_t transferred, uint16_t toTransfer) {
  uint32_t percent = toTransfer == 0 ? 100 : uint32_t{100} * transferred / toTransfer;
  char text[24];
  snprintf(text, sizeof text, " %d%% done.", static_cast<int>(percent));
  StatusLine(text);
}

void showImportNote(const char* text) {
  platform().gotoXY(1, 25);
  printOut("%.79s", text);
}

bool pollTerminate() {
  if (!platform().keyWaiting()) return false;
  int key = 0;
  while (platform().keyWaiting()) key = readWholeKey();
  if (key != kEscape) return false;
  StatusLine("Terminate disk transfer ? [Y/N]");
  static const ToneStep question[] = {{400, 100}, {100, 100}, {400, 100}, {100, 100}, {400, 100},
                                      {100, 100}, {400, 100}, {100, 100}, {400, 100}, {100, 100}};
  playTones(question, sizeof question / sizeof question[0]);
  return askYesNo();
}

bool askYesNo() {
  for (;;) {
    switch (readWholeKey()) {
      case 'Y':
      case 'y':
        return true;
      case 'N':
      case 'n':
        return false;
      default:
        break;
    }
  }
}

void waitForKey() {
  readWholeKey();
}

void finishScreen(const char* closing) {
  StatusLine(closing);
  static const ToneStep tones[] = {{400, 100},  {200, 100},  {800, 100},  {400, 100},
                                   {1200, 100}, {600, 100},  {1600, 100}, {800, 100},
                                   {2000, 100}, {1000, 100}, {2400, 100}, {1200, 100}};
  playTones(tones, sizeof tones / sizeof tones[0]);
  readWholeKey();
  clearToBanner();
}
