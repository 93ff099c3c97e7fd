// The six value parsers, each as a table of value texts with the result and the field after.
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace {

// Each test loads the field with this value before it parses, so a rejected value has to leave
// exactly this pattern behind. No accepted row expects 0xBEEF, so a stored result can't be
// mistaken for an untouched field.
constexpr uint16_t kUntouched = 0xBEEF;

// Shared by the hex, decimal and unsigned tables. A result of 0 means a number was stored, -1 that
// the text was refused, and -2 that it was empty or held only white space.
struct NumberCase {
  const char* value;
  int result;
  uint16_t field;  // the field's 16 bits afterwards (kUntouched when rejected)
};

// Reading stops at the first character that is no hex digit, so "278h" and "378 ; LPT1" are
// accepted. "0x" alone still gives the 0 before the x, while "x278" has no leading digit and is
// refused. The range goes by value and not by length: "0000ffff" fits, "10000" does not. A sign is
// refused even where the magnitude would fit, unlike in the decimal and unsigned tables.
const NumberCase HexCases[] = {
    {"0x278", 0, 0x278},
    {"278", 0, 0x278},
    {"278h", 0, 0x278},
    {"0X278", 0, 0x278},
    {"ffFF", 0, 0xFFFF},
    {" \t\n\v\f\r278", 0, 0x278},
    {"378 ; LPT1", 0, 0x378},
    {"0x", 0, 0},
    {"0xg", 0, 0},
    {"0000ffff", 0, 0xFFFF},
    // What the field cannot hold is refused, not cut to its low 16 bits.
    {"+278", -1, kUntouched},
    {"-378", -1, kUntouched},
    {"-1", -1, kUntouched},
    {"10000", -1, kUntouched},
    {"12345", -1, kUntouched},
    {"FFFFFFFFFF", -1, kUntouched},
    {"fffffffff1234", -1, kUntouched},
    {"LPT1", -1, kUntouched},
    {"x278", -1, kUntouched},
    {"-", -1, kUntouched},
    {"- 1", -1, kUntouched},
    {"", -2, kUntouched},
    {"   \t", -2, kUntouched},
};

// The limits are those of a signed 16-bit field, and both edges are tested from either side. The
// expected value is the bit pattern: -5 is 0xFFFB and -32768 is 0x8000. 4294967295 is there
// because cut to 32 signed bits it would pass as -1.
const NumberCase DecimalCases[] = {
    {"-5", 0, static_cast<uint16_t>(-5)},
    {"100", 0, 100},
    {"+7", 0, 7},
    {"  42 percent", 0, 42},
    {"32767", 0, 32767},
    {"-32768", 0, 0x8000},
    {"32768", -1, kUntouched},
    {"-32769", -1, kUntouched},
    {"70000", -1, kUntouched},
    {"4294967295", -1, kUntouched},
    {"-123456789012345678901234567890", -1, kUntouched},
    {"0x10", 0, 0},  // decimal stops at the x
    {"1a2B", 0, 1},
    {"abc", -1, kUntouched},
    {"+", -1, kUntouched},
    {"", -2, kUntouched},
    {" ", -2, kUntouched},
};

// 65536 would become 0 and -1 would become 65535 if they were cut to 16 bits, so both must be
// refused before anything is stored.
const NumberCase UnsignedCases[] = {
    {"44100", 0, 44100},    {"+44100", 0, 44100},   {"65535", 0, 65535},  {"65536", -1, kUntouched},
    {"-1", -1, kUntouched}, {"Hz", -1, kUntouched}, {"", -2, kUntouched},
};

TEST(ParseHexSetting, ReadsOneNumberTheFieldHolds) {
  for (const NumberCase& c : HexCases) {
    uint16_t field = kUntouched;
    // The value is quoted in the message so that empty and blank texts can be told apart when a
    // row fails.
    EXPECT_EQ(parseHexSetting(c.value, &field), c.result) << '"' << c.value << '"';
    EXPECT_EQ(field, c.field) << '"' << c.value << '"';
  }
}

TEST(ParseDecimalSetting, ReadsOneSignedNumberTheFieldHolds) {
  for (const NumberCase& c : DecimalCases) {
    // As a signed number the marker is -16657, which would not equal 0xBEEF after promotion to
    // int. The check below therefore casts the field back to uint16_t and compares the bits.
    int16_t field = static_cast<int16_t>(kUntouched);
    EXPECT_EQ(parseDecimalSetting(c.value, &field), c.result) << '"' << c.value << '"';
    EXPECT_EQ(static_cast<uint16_t>(field), c.field) << '"' << c.value << '"';
  }
}

TEST(ParseUnsignedSetting, ReadsOneNumberTheFieldHolds) {
  for (const NumberCase& c : UnsignedCases) {
    uint16_t field = kUntouched;
    EXPECT_EQ(parseUnsignedSetting(c.value, &field), c.result) << '"' << c.value << '"';
    EXPECT_EQ(field, c.field) << '"' << c.value << '"';
  }
}

// This parser is given no field pointer: it stores into the global HardwareSettings. An empty
// value gives -1 here, not the -2 of the number parsers.
struct PrinterCase {
  const char* value;
  int result;
  uint16_t field;
};

// The stored number is one less than the printer's, so "LPT3" gives 2. The prefix must stand first
// and in capitals, but the number after it may have a blank, a plus or leading zeros.
const PrinterCase PrinterCases[] = {
    {"LPT1", 0, 0},
    {"LPT2", 0, 1},
    {"LPT 3", 0, 2},
    {"LPT3 ; the last one", 0, 2},
    {"LPT+2", 0, 1},
    {"LPT02", 0, 1},
    {"lpt2", -1, kUntouched},
    {"Lpt2", -1, kUntouched},
    {"COM1", -1, kUntouched},
    {" LPT2", -1, kUntouched},
    {"LPT", -1, kUntouched},
    {"LPT ", -1, kUntouched},
    {"LPTx", -1, kUntouched},
    {"LPT0", -1, kUntouched},
    {"LPT4", -1, kUntouched},
    {"LPT-1", -1, kUntouched},
    {"LPT-4294967295", -1, kUntouched},  // a negative number is never 1 to 3
    {"LPT4294967298", -1, kUntouched},   // nor is one past 32 bits whose low bits are 2
    {"LPT65538", -1, kUntouched},        // nor one whose low 16 bits are 2
    {"", -1, kUntouched},
};

TEST(ParsePrinterPortSetting, AcceptsOnlyLpt1ToLpt3) {
  for (const PrinterCase& c : PrinterCases) {
    resetHardwareSettings();
    // Set after the reset, which would otherwise overwrite the marker.
    HardwareSettings.PrinterPort = kUntouched;
    EXPECT_EQ(parsePrinterPortSetting(c.value), c.result) << '"' << c.value << '"';
    EXPECT_EQ(HardwareSettings.PrinterPort, c.field) << '"' << c.value << '"';
  }
  // The last row is a refused one and leaves the marker in the global settings, so they are reset
  // for whatever test runs next.
  resetHardwareSettings();
}

// The stored number depends on the list of names given: "autodetect" yields 0, 3 or 1 in the three
// lists that are tried with it.
struct NamedCase {
  const char* value;
  const char* const* names;
  int result;
  uint16_t field;
};

// The first word ends at a blank, tab, comma, semicolon or hash, and it must match a name in full,
// so neither "S" nor "SBX" passes for "SB". Digits are compared as text: "2" is a name in
// JoysReadNames, "02" is not. A word of no length, as in ";SB", is refused.
const NamedCase NamedCases[] = {
    {"sb", SoundOutputNames, 0, 2},
    {"SB,GUS", SoundOutputNames, 0, 2},
    {"SB ; card", SoundOutputNames, 0, 2},
    {"SB#card", SoundOutputNames, 0, 2},
    {"SB\tcard", SoundOutputNames, 0, 2},
    {"SB;", SoundOutputNames, 0, 2},
    {"autodetect", SoundOutputNames, 0, 0},
    {"No", SoundOutputNames, 0, 6},
    {"Sound card", SoundOutputNames, -1, kUntouched},
    {"S", SoundOutputNames, -1, kUntouched},
    {"SBX", SoundOutputNames, -1, kUntouched},
    {"", SoundOutputNames, -1, kUntouched},
    {";SB", SoundOutputNames, -1, kUntouched},
    {"2", JoysReadNames, 0, 2},
    {"02", JoysReadNames, -1, kUntouched},
    {"AUTODETECT", JoysReadNames, 0, 3},
    {"yes", ExternalNames, 0, 2},
    {"autodetect", ExternalNames, 0, 1},
    {"nTsC", MachineNames, 0, 1},
    {"Compensating", JoyScanModeNames, 0, 1},
    {"Custom", ScreenRefreshNames, 0, 2},
    {"maximum", CpuSpeedNames, 0, 1},
    {"Extended", VideoModeNames, 0, 1},
    {"analogue", JoystickNames, 0, 2},
    {"N\xC3\xBC", JoystickNames, -1, kUntouched},  // only A-Z fold
};

TEST(ParseNamedSetting, ComparesTheFirstWordWithTheNamesIgnoringCase) {
  for (const NamedCase& c : NamedCases) {
    uint16_t field = kUntouched;
    EXPECT_EQ(parseNamedSetting(c.value, &field, c.names), c.result) << '"' << c.value << '"';
    EXPECT_EQ(field, c.field) << '"' << c.value << '"';
  }
}

struct YesNoCase {
  const char* value;
  int result;
  uint16_t field;
};

// Only the first character counts, so "10" is yes and "never" is no. The exception is O, where the
// second character decides: "on" in either case gives 1, while "O", "OFF" and "Okay" give 0.
// Leading blanks are not skipped, so " yes" is refused.
const YesNoCase YesNoCases[] = {
    {"on", 0, 1},          {"ON", 0, 1},
    {"oN", 0, 1},          {"Ja", 0, 1},
    {"yes", 0, 1},         {"Y", 0, 1},
    {"true", 0, 1},        {"1", 0, 1},
    {"10", 0, 1},          {"OFF", 0, 0},
    {"Okay", 0, 0},        {"O", 0, 0},
    {"never", 0, 0},       {"No", 0, 0},
    {"false", 0, 0},       {"0", 0, 0},
    {"Nein", 0, 0},        {"maybe", -1, kUntouched},
    {"", -1, kUntouched},  {" yes", -1, kUntouched},
    {"2", -1, kUntouched}, {"-1", -1, kUntouched},
};

TEST(ParseYesNoSetting, DecidesByTheFirstCharacter) {
  for (const YesNoCase& c : YesNoCases) {
    uint16_t field = kUntouched;
    EXPECT_EQ(parseYesNoSetting(c.value, &field), c.result) << '"' << c.value << '"';
    EXPECT_EQ(field, c.field) << '"' << c.value << '"';
  }
}

}  // namespace
