// The program's entry point: start-up on the selected parallel port, then the one-key menu.
#include "drive/drive.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "settings/settings.h"
#include "shell/platform.h"
#include "shell/shell.h"

namespace {

constexpr int kEscape = 27;
constexpr int kExitBadParameter = 1;
constexpr int kExitPortMissing = 2;

void showDirectoryAction() {
  showDirectory(kDeviceNumber, "");
}
void diskCommandAction() {
  sendDiskCommand(kDeviceNumber);
}
void importAllocatedAction() {
  importDisk(kDeviceNumber, AllocatedOnly);
}
void importFullNormalAction() {
  importDisk(kDeviceNumber, FullNormal);
}
void importFullHighSpeedAction() {
  importDisk(kDeviceNumber, FullHighSpeed);
}

struct MenuEntry {
  int key;
  void (*action)();  // null: leave the menu
};

const MenuEntry MenuEntries[] = {
    {'D', showDirectoryAction},   {'C', diskCommandAction},      {'I', importFullHighSpeedAction},
    {'A', importAllocatedAction}, {'F', importFullNormalAction}, {'X', nullptr},
    {kEscape, nullptr},
};

const char* const MenuLines[] = {
    "\nSelect function:\n",
    "[D] Display disk directory\n",
    "[C] Disk command\n",
    "[I] Import full disk (high speed mode, all sectors, all info)\n",
    "[A] Import allocated sectors only (normal mode)\n",
    "[F] Import full disk (normal mode, all sectors)\n",
    "[X] Exit to DOS\n",
    "Select function: ",
};

// Chooses the port named by each argument's first character; 0 when all were good, else the
// exit code.
int selectPortFromArguments(int argc, char** argv) {
  for (int p = 1; p < argc; ++p) {
    char c = argv[p][0];
    if (c < '1' || c > '3') {
      printOut("Bad parameter #%d: %s\n", p, argv[p]);
      return kExitBadParameter;
    }
    uint16_t base = platform().biosLptBase(c - '1');
    if (base == 0) {
      printOut("LPT%c not available!\n", c);
      return kExitPortMissing;
    }
    setLptPort(base);
  }
  return 0;
}

void startLink() {
  printOut("LPT port IO address: %3x\n", LptPort);
  writeOut("Looking for Kibra connector.");
  const bool connected = probeConnector(LptPort) == 0;
  writeOut(connected ? " O.K.\n" : " Connector not found !\n");
  storeHardwareSettings();
  writeOut("Initializing...\n");
  calibrateSpeed();
  initBus();
  // The DOS's text after the reset says what the drive is, for the high-speed mode's reader.
  if (connected) learnDriveKind(kDeviceNumber);
}

int upperCase(int key) {
  return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
}

const MenuEntry* findEntry(int key) {
  for (const MenuEntry& entry : MenuEntries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Waits for a key of the menu and echoes it; every other key is passed over without a trace.
const MenuEntry* readMenuKey() {
  for (;;) {
    int key = platform().readKey();
    if (key == 0) {
      // An extended key (a function or cursor key) comes as 0 and its scan code: neither is a
      // menu letter, though the scan codes of PgUp and F10 read as 'I' and 'D'.
      platform().readKey();
      continue;
    }
    const MenuEntry* entry = findEntry(upperCase(key));
    if (entry == nullptr) continue;
    if (entry->key == kEscape)
      writeOut("ESC\n");
    else
      printOut("%c\n", entry->key);
    return entry;
  }
}

void runMenu() {
  for (;;) {
    for (const char* line : MenuLines) writeOut(line);
    const MenuEntry* entry = readMenuKey();
    if (entry->action == nullptr) break;
    entry->action();
  }
  platform().toneOn(200);
  platform().delayMs(50);
  platform().toneOff();
}

}  // namespace

int rivlaneMain(int argc, char** argv) {
  platform().clearScreen();
  writeOut("Rivlane 2.2\n");  // a line of its own, unlike the import screen's banner
  loadHardwareSettings();
  int exitCode = selectPortFromArguments(argc, argv);
  if (exitCode != 0) return exitCode;
  startLink();
  runMenu();
  platform().gotoXY(1, 24);
  return 0;
}
