// Settings file: reader, record and key table, hardware settings writer.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int (*SettingHandler)(const char* value);

struct SettingKey {
  const char* name;
  SettingHandler handler;
};

// The 52 fields, named after their keys, in record order (DacPort before PasPort).
struct HardwareSettingsRecord {
  uint16_t IeeePort, TapePort;
  int16_t TapeSpeed;
  uint16_t PrinterPort, SoundOutput, GusPort, SbPort, DacPort, PasPort, SoundSync, VideoMode,
      ExternalDevices, External1541, ExternalPrinter, JoysRead, JoyScanMode, Joy1, Joy2,
      ScreenRefresh;
  int16_t CustomRefresh;
  uint16_t CpuSpeed;
  int16_t CustomSpeed;
  uint16_t ShowSpr, SprSprCol, SprBakCol;
  int16_t KeyUp1, KeyDown1, KeyLeft1, KeyRight1, KeyFire1, KeyUp2, KeyDown2, KeyLeft2, KeyRight2,
      KeyFire2, LimitUp1, LimitDown1, LimitLeft1, LimitRight1, LimitUp2, LimitDown2, LimitLeft2,
      LimitRight2;
  uint16_t Machine;
  int16_t SbType, Volume;
  uint16_t Frequency;
  int16_t SoundSpeed;
  uint16_t PcPrinter, Mouse, Full1541, Reu;
};

extern HardwareSettingsRecord HardwareSettings;
extern const SettingKey SettingKeyTable[53];
extern bool HardwareFileFound;

// Value name lists of the name fields; each ends with a null entry.
extern const char* const SoundOutputNames[8];
extern const char* const JoysReadNames[5];
extern const char* const VideoModeNames[3];
extern const char* const JoyScanModeNames[3];
extern const char* const JoystickNames[4];
extern const char* const MachineNames[3];
extern const char* const ExternalNames[4];
extern const char* const ScreenRefreshNames[4];
extern const char* const CpuSpeedNames[4];
extern const char* const YesNoNames[3];

// The settings file is read line by line: at most 255 characters and a terminating zero.
constexpr int kSettingsLineSize = 256;

// Reader
int loadSettingsFile(const char* path);
bool openSettingsFile(const char* path);
void closeSettingsFile();
int readSection(const char* name, const SettingKey* table);
int findSection(const char* name);
int readSectionLine(char* buffer);
int parseSettingLine(const char* line, const SettingKey* table);
const char* skipSeparators(const char* text);
// readSectionLine's result for a line longer than the buffer holds: the buffer has its first 255
// characters, the rest of the line has been passed over, and the line is no setting.
constexpr int kOverLongLine = 1;
// Blank and comment lines of a section, which the reader passes over.
bool isSettingsComment(const char* line);
// The row of the table that a section line names, or null for a line without separator or with
// a key in no row; nothing is parsed.
const SettingKey* settingLineKey(const char* line, const SettingKey* table);
// Where the line read last stands in the text, as offsets: its first byte, its line end (the end
// of its characters) and the byte after the line end. When the text had ended, all three are
// where it ended.
struct SettingsLineSpan {
  size_t start, contentEnd, end;
};
const SettingsLineSpan& lastSettingsLine();
// Reads the text from bytes in memory instead of a file, until closeSettingsFile; the bytes must
// stay until then.
void openSettingsText(const char* bytes, size_t length);

// Record and parsers
void resetHardwareSettings();  // initial values (for tests and start-up)
// The number parsers refuse (-1, a bad value) a number the field cannot hold as written: a hex
// field takes 0 to ffff without a sign, a decimal one -32768 to 32767, an unsigned one 0 to 65535.
int parseHexSetting(const char* value, uint16_t* field);
int parseDecimalSetting(const char* value, int16_t* field);
int parseUnsignedSetting(const char* value, uint16_t* field);
int parsePrinterPortSetting(const char* value);
int parseNamedSetting(const char* value, uint16_t* field, const char* const* names);
int parseYesNoSetting(const char* value, uint16_t* field);

// Writer and port persistence
void loadHardwareSettings();
void storeHardwareSettings();
// Puts the hardware values into the [Config] section of an existing settings file and keeps
// everything else of it. 0 when the file holds them afterwards; -1 when it cannot be read or
// written or has no such section (it is left as it was and nothing is said), or when its
// rewrite failed (said in one line).
int writeHardwareSettings(const char* path);
