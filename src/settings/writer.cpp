// The hardware settings writer: the values of the 24 hardware keys, put into HARDWARE.INI.
//
// The file is shared with the emulator, whose keys, sections and comments stand in it too, so a
// rewrite changes only the lines of the hardware keys in the [Config] section, each where it
// stands, adds the keys missing there after the section's last setting, and keeps every other
// byte. What a line is, and which key it sets, is decided by the reader itself, so the writer
// changes exactly the lines that the reader takes for hardware keys.
//
// The new content replaces the old through the platform's rewrite, which writes a new file beside
// the old one and puts it in its place only when all of it was written: a full disk or a failing
// write then leaves the old settings file whole instead of cut short.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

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

// The hardware keys in key table order (PasPort before DacPort); the missing ones are added in
// this order.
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
constexpr size_t kWrittenKeyCount = std::size(WrittenKeys);

constexpr int kLineSize = 128;
constexpr char kLineEnd[] = "\r\n";
// A settings file is a few kilobytes; a far larger one is not taken into memory to be rewritten.
constexpr size_t kMaxRewrittenSize = 1 << 20;

// The name at an index of a list; a field only ever holds an index that a parser accepted, but
// the walk stops at the list's end all the same.
const char* nameAt(const char* const* names, unsigned index) {
  for (unsigned i = 0; names[i] != nullptr; ++i) {
    if (i == index) return names[i];
  }
  return "";
}

// The key's line, without a line end.
void appendKeyLine(const WrittenKey& k, std::string& text) {
  char line[kLineSize];
  unsigned value = *static_cast<const uint16_t*>(k.field);
  switch (k.kind) {
    case Hex:
      snprintf(line, sizeof line, "%s=%x", k.key, value);
      break;
    case Decimal:
      snprintf(line, sizeof line, "%s=%d", k.key, *static_cast<const int16_t*>(k.field));
      break;
    case Unsigned:
      snprintf(line, sizeof line, "%s=%u", k.key, value);
      break;
    case Printer:
      snprintf(line, sizeof line, "%s=LPT%d", k.key, static_cast<int>(value) + 1);
      break;
    case Named:
      snprintf(line, sizeof line, "%s=%s", k.key, nameAt(k.names, value));
      break;
  }
  text += line;
}

// The hardware key that a section line sets, as its index in WrittenKeys, or -1.
int hardwareKeyOf(const char* line, int readResult) {
  if (readResult == kOverLongLine) return -1;
  const SettingKey* row = settingLineKey(line, SettingKeyTable);
  if (row == nullptr) return -1;
  for (size_t i = 0; i < kWrittenKeyCount; ++i) {
    if (strcmp(WrittenKeys[i].key, row->name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The old text with the section that findSection found merged: each hardware key line rewritten
// where it stands (its line end kept), the missing keys after the last line that is no comment.
void mergeSection(const std::string& old, std::string& text) {
  bool present[kWrittenKeyCount] = {};
  char line[kSettingsLineSize];
  size_t copied = 0;                           // the old bytes before this offset are in the text
  SettingsLineSpan last = lastSettingsLine();  // the header, then the last setting line
  int result;
  while ((result = readSectionLine(line)) >= 0) {
    if (isSettingsComment(line)) continue;
    last = lastSettingsLine();
    int key = hardwareKeyOf(line, result);
    if (key < 0) continue;
    present[key] = true;
    text.append(old, copied, last.start - copied);
    appendKeyLine(WrittenKeys[key], text);
    copied = last.contentEnd;
  }
  text.append(old, copied, last.end - copied);
  bool lineEnded = last.end > last.contentEnd;
  for (size_t i = 0; i < kWrittenKeyCount; ++i) {
    if (present[i]) continue;
    if (!lineEnded) text += kLineEnd;
    appendKeyLine(WrittenKeys[i], text);
    text += kLineEnd;
    lineEnded = true;
  }
  text.append(old, last.end, std::string::npos);
}

// An empty file is how a user asks for the port to be remembered; it has nothing to keep and
// receives the whole form.
constexpr char kEmptyFileForm[] = "# Vorn 2.0A hardware configuration\r\n[Config]\r\n";

// False when the text has no [Config] section: then it is no file of ours to change.
bool mergeHardwareKeys(const std::string& old, std::string& text) {
  if (old.empty()) return mergeHardwareKeys(kEmptyFileForm, text);
  openSettingsText(old.data(), old.size());
  bool found = findSection("Config") == 0;
  if (found) mergeSection(old, text);
  closeSettingsFile();
  return found;
}

bool readAll(int handle, std::string& bytes) {
  char chunk[4096];
  long n;
  while ((n = platform().fileRead(handle, chunk, sizeof chunk)) > 0) {
    if (bytes.size() + static_cast<size_t>(n) > kMaxRewrittenSize) return false;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return n == 0;
}

enum class Outcome { Written, LeftAlone, Failed };

Outcome rewriteSettingsFile(const char* path) {
  int handle = platform().fileOpenRead(path);
  if (handle < 0) return Outcome::LeftAlone;
  std::string old;
  bool read = readAll(handle, old);
  platform().fileClose(handle);
  if (!read) return Outcome::Failed;

  std::string text;
  if (!mergeHardwareKeys(old, text)) return Outcome::LeftAlone;
  if (text == old) return Outcome::Written;

  handle = platform().fileOpenRewrite(path);
  if (handle < 0) return Outcome::LeftAlone;
  bool written =
      platform().fileWrite(handle, text.data(), text.size()) == static_cast<long>(text.size());
  return platform().fileEndRewrite(handle, written) && written ? Outcome::Written : Outcome::Failed;
}

}  // namespace

int writeHardwareSettings(const char* path) {
  Outcome outcome = rewriteSettingsFile(path);
  if (outcome == Outcome::Failed) printOut("Warning: Cannot write %s !\n", path);
  return outcome == Outcome::Written ? 0 : -1;
}
