// Port persistence: the parallel port is taken from HARDWARE.INI at start-up and the port in use
// is written back into it. The program never creates the file.
#include "link/link.h"
#include "settings/settings.h"

static const char HardwareFileName[] = "HARDWARE.INI";

bool HardwareFileFound = false;

void loadHardwareSettings() {
  HardwareFileFound = loadSettingsFile(HardwareFileName) >= 0;
  if (HardwareFileFound) setLptPort(HardwareSettings.IeeePort);
}

void storeHardwareSettings() {
  if (!HardwareFileFound) return;
  HardwareSettings.IeeePort = LptPort;
  writeHardwareSettings(HardwareFileName);
}
