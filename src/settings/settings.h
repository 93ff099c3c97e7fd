// Settings file: reader, record and key table, hardware settings writer.
#pragma once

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

// Reader
int loadSettingsFile(const char* path);
bool openSettingsFile(const char* path);
void closeSettingsFile();
int readSection(const char* name, const SettingKey* table);
int findSection(const char* name);
int readSectionLine(char* buffer);
int parseSettingLine(const char* line, const SettingKey* table);
const char* skipSeparators(const char* text);

// Record and parsers
void resetHardwareSettings();  // initial values (for tests and start-up)
int parseHexSetting(const char* value, uint16_t* field);
int parseDecimalSetting(const char* value, int16_t* field);
int parseUnsignedSetting(const char* value, uint16_t* field);
int parsePrinterPortSetting(const char* value);
int parseNamedSetting(const char* value, uint16_t* field, const char* const* names);
int parseYesNoSetting(const char* value, uint16_t* field);

// Writer and port persistence
void loadHardwareSettings();
void storeHardwareSettings();
int writeHardwareSettings(const char* path);
