// Settings file texts that several settings tests compare with.
#pragma once

#include <initializer_list>
#include <string>

namespace settings_files {

// The 24 hardware key lines as the writer gives them for the initial values, in the order in
// which it adds the missing ones.
inline const char* const kInitialKeyLines[] = {
    "IeeePort=378",
    "TapePort=378",
    "TapeSpeed=100",
    "PrinterPort=LPT1",
    "SoundOutput=Autodetect",
    "GusPort=220",
    "SbPort=220",
    "PasPort=388",
    "DacPort=378",
    "SoundSync=Yes",
    "VideoMode=Extended",
    "ExternalDevices=No",
    "External1541=Autodetect",
    "ExternalPrinter=Autodetect",
    "JoysRead=Autodetect",
    "JoyScanMode=Compatible",
    "SbType=0",
    "Volume=100",
    "Frequency=44100",
    "SoundSpeed=100",
    "PcPrinter=No",
    "Mouse=No",
    "Full1541=No",
    "Reu=No",
};

// The lines that a rewrite adds, each ending in CR LF: the initial key lines but those whose key
// is in `present`, with an IeeePort line (when added) for `port`.
inline std::string addedLines(const char* port, std::initializer_list<const char*> present = {}) {
  std::string text;
  for (const char* line : kInitialKeyLines) {
    std::string key(line, std::string(line).find('='));
    bool skip = false;
    for (const char* p : present) skip = skip || key == p;
    if (skip) continue;
    text += key == "IeeePort" ? std::string("IeeePort=") + port : std::string(line);
    text += "\r\n";
  }
  return text;
}

}  // namespace settings_files
