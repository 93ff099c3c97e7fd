// The hardware settings writer: the 26 lines of HARDWARE.INI, written as a DOS text file.
//
// The new content goes into a file beside the old one and replaces it by a rename only after
// every write and the close have succeeded: a full disk or a failing write then leaves the old
// settings file whole instead of cut short.
#include <cstdio>
#include <cstring>

#include "settings/settings.h"
#include "shell/platform.h"

namespace {

enum WriteKind { Hex, Decimal, Unsigned, Printer, Named };

struct WrittenKey {
  const char* key;
  WriteKind kind;
  const void* field;         // uint16_t, or int16_t for Decimal
  const char* const* names;  // Named only
};

// The hardware keys in key table order (PasPort before DacPort).
const WrittenKey WrittenKeys[] = {
    {"IeeePort", Hex, &HardwareSettings.IeeePort, nullptr},
    {"TapePort", Hex, &HardwareSettings.TapePort, nullptr},
    {"TapeSpeed", Decimal, &HardwareSettings.TapeSpeed, nullptr},
    {"PrinterPort", Printer, &HardwareSettings.PrinterPort, nullptr},
    {"SoundOutput", Named, &HardwareSettings.SoundOutput, SoundOutputNames},
    {"GusPort", Hex, &HardwareSettings.GusPort, nullptr},
    {"SbPort", Hex, &HardwareSettings.SbPort, nullptr},
    {"PasPort", Hex, &HardwareSettings.PasPort, nullptr},
    {"DacPort", Hex, &HardwareSettings.DacPort, nullptr},
    {"SoundSync", Named, &HardwareSettings.SoundSync, YesNoNames},
    {"VideoMode", Named, &HardwareSettings.VideoMode, VideoModeNames},
    {"ExternalDevices", Named, &HardwareSettings.ExternalDevices, ExternalNames},
    {"External1541", Named, &HardwareSettings.External1541, ExternalNames},
    {"ExternalPrinter", Named, &HardwareSettings.ExternalPrinter, ExternalNames},
    {"JoysRead", Named, &HardwareSettings.JoysRead, JoysReadNames},
    {"JoyScanMode", Named, &HardwareSettings.JoyScanMode, JoyScanModeNames},
    {"SbType", Decimal, &HardwareSettings.SbType, nullptr},
    {"Volume", Decimal, &HardwareSettings.Volume, nullptr},
    {"Frequency", Unsigned, &HardwareSettings.Frequency, nullptr},
    {"SoundSpeed", Decimal, &HardwareSettings.SoundSpeed, nullptr},
    {"PcPrinter", Named, &HardwareSettings.PcPrinter, YesNoNames},
    {"Mouse", Named, &HardwareSettings.Mouse, YesNoNames},
    {"Full1541", Named, &HardwareSettings.Full1541, YesNoNames},
    {"Reu", Named, &HardwareSettings.Reu, YesNoNames},
};

constexpr int kLineSize = 128;

// The name at an index of a list; a field only ever holds an index that a parser accepted, but
// the walk stops at the list's end all the same.
const char* nameAt(const char* const* names, unsigned index) {
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    if (i == index) return names[i];
  }
  return "";
}

void formatKeyLine(const WrittenKey& k, char* line) {
  unsigned value = *static_cast<const uint16_t*>(k.field);
  switch (k.kind) {
    case Hex:
      snprintf(line, kLineSize, "%s=%x\n", k.key, value);
      break;
    case Decimal:
      snprintf(line, kLineSize, "%s=%d\n", k.key, *static_cast<const int16_t*>(k.field));
      break;
    case Unsigned:
      snprintf(line, kLineSize, "%s=%u\n", k.key, value);
      break;
    case Printer:
      snprintf(line, kLineSize, "%s=LPT%d\n", k.key, static_cast<int>(value) + 1);
      break;
    case Named:
      snprintf(line, kLineSize, "%s=%s\n", k.key, nameAt(k.names, value));
      break;
  }
}

// Writes one line in text mode, each newline as CR LF. False unless every byte was written.
bool writeTextLine(int handle, const char* line) {
  char bytes[2 * kLineSize];
  size_t n = 0;
  for (const char* p = line; *p != 0 && n + 2 < sizeof bytes; ++p) {
    if (*p == '\n') bytes[n++] = '\r';
    bytes[n++] = *p;
  }
  return platform().fileWrite(handle, bytes, n) == static_cast<long>(n);
}

bool writeAllLines(int handle) {
  if (!writeTextLine(handle, "# Vorn 2.0A hardware configuration\n")) return false;
  if (!writeTextLine(handle, "[Config]\n")) return false;
  char line[kLineSize];
  for (const WrittenKey& k : WrittenKeys) {
    formatKeyLine(k, line);
    if (!writeTextLine(handle, line)) return false;
  }
  return true;
}

}  // namespace

int writeHardwareSettings(const char* path) {
  char newPath[kSettingsLineSize];
  if (strlen(path) + strlen(kNewFileSuffix) >= sizeof newPath) return -1;
  snprintf(newPath, sizeof newPath, "%s%s", path, kNewFileSuffix);

  int handle = platform().fileCreate(newPath);
  if (handle < 0) return -1;
  bool written = writeAllLines(handle);
  bool closed = platform().fileClose(handle);
  if (!written || !closed || !platform().fileRename(newPath, path)) {
    platform().fileRemove(newPath);
    return -1;
  }
  return 0;
}
