// The settings record, its 52 keys with their value handlers, and the six value parsers.
#include <cstring>

#include "settings/settings.h"

// Turns the text after a key in a settings file into one 16-bit field of the shared
// HardwareSettings record. The reader's parseSettingLine looks the key up in SettingKeyTable and
// calls the row's handler, which passes the value and the address of its field to a parser. A
// parser writes the field just when it returns 0, so a rejected line leaves the earlier value
// standing; its -1 or -2 selects the message the reader prints. For a named setting the stored
// value is the name's index in its list, so reordering a list changes what stored numbers mean.
const char* const SoundOutputNames[8] = {"Autodetect", "PC",  "SB", "GUS",
                                         "DAC",        "PAS", "No", nullptr};
const char* const JoysReadNames[5] = {"No", "1", "2", "Autodetect", nullptr};
const char* const VideoModeNames[3] = {"Normal", "Extended", nullptr};
const char* const JoyScanModeNames[3] = {"Compatible", "Compensating", nullptr};
const char* const JoystickNames[4] = {"No", "Keyboard", "Analogue", nullptr};
const char* const MachineNames[3] = {"PAL", "NTSC", nullptr};
// Autodetect stands between No and Yes, so Yes is 2 here and the initial External1541 = 1 means
// Autodetect.
const char* const ExternalNames[4] = {"No", "Autodetect", "Yes", nullptr};
const char* const ScreenRefreshNames[4] = {"Synchronized", "Original", "Custom", nullptr};
const char* const CpuSpeedNames[4] = {"Original", "Maximum", "Custom", nullptr};
// The yes/no keys are parsed by letter, not against this list; its order agrees with the 0 and 1
// that parseYesNoSetting stores.
const char* const YesNoNames[3] = {"No", "Yes", nullptr};

// A field added or widened stops the build here, a reminder that InitialSettings and
// SettingKeyTable must follow.
static_assert(sizeof(HardwareSettingsRecord) == 52 * 2, "52 fields of 16 bits, no padding");

// Initial values, in record order (DacPort before PasPort).
static constexpr HardwareSettingsRecord InitialSettings = {
    .IeeePort = 0x378,
    .TapePort = 0x378,
    .TapeSpeed = 100,
    .PrinterPort = 0,
    .SoundOutput = 0,
    .GusPort = 0x220,
    .SbPort = 0x220,
    .DacPort = 0x378,
    .PasPort = 0x388,
    .SoundSync = 1,
    .VideoMode = 1,
    .ExternalDevices = 0,
    .External1541 = 1,
    .ExternalPrinter = 1,
    .JoysRead = 3,
    .JoyScanMode = 0,
    .Joy1 = 0,
    .Joy2 = 0,
    .ScreenRefresh = 0,
    .CustomRefresh = 7,
    .CpuSpeed = 0,
    .CustomSpeed = 100,
    .ShowSpr = 1,
    .SprSprCol = 1,
    .SprBakCol = 1,
    .KeyUp1 = 200,
    .KeyDown1 = 208,
    .KeyLeft1 = 203,
    .KeyRight1 = 205,
    .KeyFire1 = 184,
    .KeyUp2 = 17,
    .KeyDown2 = 31,
    .KeyLeft2 = 22,
    .KeyRight2 = 23,
    .KeyFire2 = 24,
    .LimitUp1 = 0,
    .LimitDown1 = -1,
    .LimitLeft1 = 0,
    .LimitRight1 = -1,
    .LimitUp2 = 0,
    .LimitDown2 = -1,
    .LimitLeft2 = 0,
    .LimitRight2 = -1,
    .Machine = 0,
    .SbType = 0,
    .Volume = 100,
    .Frequency = 44100,
    .SoundSpeed = 100,
    .PcPrinter = 0,
    .Mouse = 0,
    .Full1541 = 0,
    .Reu = 0,
};

HardwareSettingsRecord HardwareSettings = InitialSettings;

// Puts back all fields at once, IeeePort included, but does not touch LptPort: the port in use
// stays as it is until setLptPort is called.
void resetHardwareSettings() {
  HardwareSettings = InitialSettings;
}

namespace {

int foldCase(int c) {
  return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool isInputSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Letters count from 10 up to 35 before the base is applied, so 'G' gives 16 and is refused in
// base 16, as 'a' is in base 10.
int digitValue(char c, unsigned base) {
  int u = foldCase(static_cast<unsigned char>(c));
  int d = u >= '0' && u <= '9' ? u - '0' : u >= 'A' && u <= 'Z' ? u - 'A' + 10 : -1;
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// One number read by the rules of formatted numeric input: its low 16 bits however many digits it
// has, and the exact magnitude (saturated past 32 bits) and sign for the range test.
struct ScannedNumber {
  bool sign;  // a '+' or '-' stood before the digits
  bool negative;
  // Once set it stays set for the rest of the digits; magnitude is then just the cap 0xFFFFFFFF,
  // not the number.
  bool beyond32Bits;
  uint32_t magnitude;
  uint16_t low16;
};

// Returns 1 when a number was read, 0 when something else stands where it should begin, -1 when
// the text ends before a number begins: the count of conversions, as formatted input gives it.
int scanNumber(const char* text, unsigned base, ScannedNumber* number) {
  *number = {false, false, false, 0, 0};
  while (isInputSpace(*text)) ++text;
  // An empty value ends here and becomes -2 in parseNumber, while a lone "-" finds no digit, gives
  // 0 and becomes -1.
  if (*text == 0) return -1;
  number->sign = *text == '+' || *text == '-';
  if (number->sign) number->negative = *text++ == '-';
  bool anyDigit = false;
  // Without this step "0x378" would stop at the 'x' and read as 0.
  if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    anyDigit = true;  // "0x" with no digit after it still reads as 0
    text += 2;
  }
  uint64_t exact = 0;
  // The scan stops at the first character that is no digit of the base and ignores the rest, so
  // "100 ; text" reads as 100.
  for (int d; (d = digitValue(*text, base)) >= 0; ++text) {
    anyDigit = true;
    number->low16 = static_cast<uint16_t>(number->low16 * base + d);
    exact = exact * base + d;
    if (exact > 0xFFFFFFFFu) {
      number->beyond32Bits = true;
      exact = 0x100000000u;  // keeps saturating without overflowing the 64-bit sum
    }
  }
  if (!anyDigit) return 0;
  number->magnitude = static_cast<uint32_t>(exact > 0xFFFFFFFFu ? 0xFFFFFFFFu : exact);
  // Two's complement: "-1" has low16 1, which becomes 0xFFFF and reads as -1 in a signed field.
  if (number->negative) number->low16 = static_cast<uint16_t>(0u - number->low16);
  return 1;
}

// The numbers a field holds, and so writes back as they were read. A number outside them is a bad
// value: taking its low 16 bits would turn IeeePort=-378 into port fc88, silently, and write
// that back into the file.
struct NumberRange {
  // Covers '+' as well as '-', so "+378" is refused for a hex key.
  bool signAllowed;
  int64_t low, high;
};
constexpr NumberRange HexRange = {false, 0, 0xFFFF};  // an address has no sign
constexpr NumberRange SignedRange = {true, -32768, 32767};
// A sign may stand here but the value may not fall below 0: "-0" and "+5" pass, "-1" does not.
constexpr NumberRange UnsignedRange = {true, 0, 0xFFFF};

int parseNumber(const char* value, unsigned base, const NumberRange& range, uint16_t* low16) {
  ScannedNumber number;
  int read = scanNumber(value, base, &number);
  // Maps scanNumber's 0 to -1 (bad value) and its -1 to -2 (bad syntax), the codes the reader's
  // lineMessage expects.
  if (read != 1) return read - 1;
  // Held in 64 bits because a negated 32-bit magnitude, down to -4294967295, does not fit in 32.
  const int64_t exact = number.negative ? -int64_t{number.magnitude} : int64_t{number.magnitude};
  if ((number.sign && !range.signAllowed) || number.beyond32Bits || exact < range.low ||
      exact > range.high)
    return -1;
  *low16 = number.low16;
  return 0;
}

// Matches the whole name against the first length characters of text: "Auto" fails against
// "Autodetect" at the final test, and a text longer than the name stops at the name's terminating
// zero.
bool equalsIgnoringCase(const char* name, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == 0 || foldCase(static_cast<unsigned char>(name[i])) !=
                            foldCase(static_cast<unsigned char>(text[i])))
      return false;
  }
  return name[length] == 0;
}

// One handler per row of the key table: the row's parser on the row's field.
using Field = uint16_t HardwareSettingsRecord::*;
using SignedField = int16_t HardwareSettingsRecord::*;

// The field is a template argument, so each instance is a plain function that fits the table's
// handler column, which passes nothing but the value.
template <Field F>
int hexKey(const char* value) {
  return parseHexSetting(value, &(HardwareSettings.*F));
}
template <SignedField F>
int decimalKey(const char* value) {
  return parseDecimalSetting(value, &(HardwareSettings.*F));
}
template <Field F>
int unsignedKey(const char* value) {
  return parseUnsignedSetting(value, &(HardwareSettings.*F));
}
template <Field F>
int yesNoKey(const char* value) {
  return parseYesNoSetting(value, &(HardwareSettings.*F));
}
template <Field F, const auto& Names>
int namedKey(const char* value) {
  return parseNamedSetting(value, &(HardwareSettings.*F), Names);
}
int printerPortKey(const char* value) {
  return parsePrinterPortSetting(value);
}

}  // namespace

int parseHexSetting(const char* value, uint16_t* field) {
  return parseNumber(value, 16, HexRange, field);
}

// Goes through a local because parseNumber writes 16 raw bits and leaves them unset on failure;
// they are copied on success alone. 32768 is refused rather than stored as -32768.
int parseDecimalSetting(const char* value, int16_t* field) {
  uint16_t bits;
  int result = parseNumber(value, 10, SignedRange, &bits);
  if (result == 0) *field = static_cast<int16_t>(bits);
  return result;
}

// Needed for values above 32767, such as the initial Frequency of 44100.
int parseUnsignedSetting(const char* value, uint16_t* field) {
  return parseNumber(value, 10, UnsignedRange, field);
}

// The prefix must be in capitals, unlike the other names, but blanks may follow it: "LPT2" and
// "LPT 2" both store 1. A missing number gives -1 here, not the -2 of the other numeric parsers.
int parsePrinterPortSetting(const char* value) {
  if (strncmp(value, "LPT", 3) != 0) return -1;
  ScannedNumber number;
  if (scanNumber(value + 3, 10, &number) != 1) return -1;
  // A negative or over-long number never names LPT1 to LPT3, whatever its low bits are.
  if (number.negative || number.beyond32Bits || number.magnitude < 1 || number.magnitude > 3)
    return -1;
  HardwareSettings.PrinterPort = static_cast<uint16_t>(number.magnitude - 1);
  return 0;
}

int parseNamedSetting(const char* value, uint16_t* field, const char* const* names) {
  // The value ends at a blank, a comma or a comment sign, so "SB ; text" is compared as "SB". An
  // empty value has length 0 and matches no name.
  size_t length = strcspn(value, ";# ,\t");
  for (uint16_t i = 0; names[i] != nullptr; ++i) {
    if (equalsIgnoringCase(names[i], value, length)) {
      *field = i;
      return 0;
    }
  }
  return -1;
}

// The first character decides and the rest is ignored, except after 'O': "true" gives 1, "10"
// gives 1, and an empty value is refused.
int parseYesNoSetting(const char* value, uint16_t* field) {
  switch (foldCase(static_cast<unsigned char>(value[0]))) {
    case '0':
    case 'F':
    case 'N':
      *field = 0;
      return 0;
    case '1':
    case 'J':
    case 'T':
    case 'Y':
      *field = 1;
      return 0;
    // "On" gives 1; any other second character gives 0, including the terminating zero of a lone
    // "O".
    case 'O':
      *field = foldCase(static_cast<unsigned char>(value[1])) == 'N' ? 1 : 0;
      return 0;
    default:
      return -1;
  }
}

using R = HardwareSettingsRecord;

// The null row ends findKey's search and must stay last. Keys match without regard to case, and a
// key that appears twice in the section runs its handler twice, so the last valid line wins.
const SettingKey SettingKeyTable[53] = {
    {"IeeePort", hexKey<&R::IeeePort>},
    {"TapePort", hexKey<&R::TapePort>},
    {"TapeSpeed", decimalKey<&R::TapeSpeed>},
    {"PrinterPort", printerPortKey},
    {"SoundOutput", namedKey<&R::SoundOutput, SoundOutputNames>},
    {"GusPort", hexKey<&R::GusPort>},
    {"SbPort", hexKey<&R::SbPort>},
    {"PasPort", hexKey<&R::PasPort>},
    {"DacPort", hexKey<&R::DacPort>},
    {"SoundSync", yesNoKey<&R::SoundSync>},
    {"VideoMode", namedKey<&R::VideoMode, VideoModeNames>},
    {"ExternalDevices", namedKey<&R::ExternalDevices, ExternalNames>},
    {"External1541", namedKey<&R::External1541, ExternalNames>},
    {"ExternalPrinter", namedKey<&R::ExternalPrinter, ExternalNames>},
    {"JoysRead", namedKey<&R::JoysRead, JoysReadNames>},
    {"JoyScanMode", namedKey<&R::JoyScanMode, JoyScanModeNames>},
    {"Joy1", namedKey<&R::Joy1, JoystickNames>},
    {"Joy2", namedKey<&R::Joy2, JoystickNames>},
    {"ScreenRefresh", namedKey<&R::ScreenRefresh, ScreenRefreshNames>},
    {"CustomRefresh", decimalKey<&R::CustomRefresh>},
    {"CpuSpeed", namedKey<&R::CpuSpeed, CpuSpeedNames>},
    {"CustomSpeed", decimalKey<&R::CustomSpeed>},
    {"ShowSpr", yesNoKey<&R::ShowSpr>},
    {"SprSprCol", yesNoKey<&R::SprSprCol>},
    {"SprBakCol", yesNoKey<&R::SprBakCol>},
    {"KeyUp1", decimalKey<&R::KeyUp1>},
    {"KeyDown1", decimalKey<&R::KeyDown1>},
    {"KeyLeft1", decimalKey<&R::KeyLeft1>},
    {"KeyRight1", decimalKey<&R::KeyRight1>},
    {"KeyFire1", decimalKey<&R::KeyFire1>},
    {"KeyUp2", decimalKey<&R::KeyUp2>},
    {"KeyDown2", decimalKey<&R::KeyDown2>},
    {"KeyLeft2", decimalKey<&R::KeyLeft2>},
    {"KeyRight2", decimalKey<&R::KeyRight2>},
    {"KeyFire2", decimalKey<&R::KeyFire2>},
    {"LimitUp1", decimalKey<&R::LimitUp1>},
    {"LimitDown1", decimalKey<&R::LimitDown1>},
    {"LimitLeft1", decimalKey<&R::LimitLeft1>},
    {"LimitRight1", decimalKey<&R::LimitRight1>},
    {"LimitUp2", decimalKey<&R::LimitUp2>},
    {"LimitDown2", decimalKey<&R::LimitDown2>},
    {"LimitLeft2", decimalKey<&R::LimitLeft2>},
    {"LimitRight2", decimalKey<&R::LimitRight2>},
    {"Machine", namedKey<&R::Machine, MachineNames>},
    {"SbType", decimalKey<&R::SbType>},
    {"Volume", decimalKey<&R::Volume>},
    {"Frequency", unsignedKey<&R::Frequency>},
    {"SoundSpeed", decimalKey<&R::SoundSpeed>},
    {"PcPrinter", yesNoKey<&R::PcPrinter>},
    {"Mouse", yesNoKey<&R::Mouse>},
    {"Full1541", yesNoKey<&R::Full1541>},
    {"Reu", yesNoKey<&R::Reu>},
    {nullptr, nullptr}};
