// The settings record and its key table: the 52 keys in order, their fields' places in the
// record, their initial values, and that each row's handler parses its own kind into its own
// field (with its own list of names).
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "settings/settings.h"

namespace {

using Slots = std::array<uint16_t, 52>;

Slots snapshot() {
  static_assert(sizeof(HardwareSettingsRecord) == sizeof(Slots));
  Slots s;
  memcpy(s.data(), &HardwareSettings, sizeof s);
  return s;
}

struct KeyRow {
  const char* key;
  int position;        // place of the field in the record, from 1
  uint16_t initial;    // the initial value's 16 bits
  const char* sample;  // a value of the row's kind that changes the field
  uint16_t parsed;     // the field's 16 bits after the sample
};

constexpr uint16_t bits(int v) {
  return static_cast<uint16_t>(v);
}

// Samples are chosen so that a row wired to the wrong kind or the wrong list gives another
// result: "1a2B" reads as 1 in decimal, a hex parser refuses "-1234", and each name
// exists in its own list only or at another index elsewhere.
const KeyRow KeyRows[52] = {
    {"IeeePort", 1, 0x378, "1a2B", 0x1A2B},
    {"TapePort", 2, 0x378, "1a2B", 0x1A2B},
    {"TapeSpeed", 3, 100, "-1234", bits(-1234)},
    {"PrinterPort", 4, 0, "LPT3", 2},
    {"SoundOutput", 5, 0, "no", 6},
    {"GusPort", 6, 0x220, "1a2B", 0x1A2B},
    {"SbPort", 7, 0x220, "1a2B", 0x1A2B},
    {"PasPort", 9, 0x388, "1a2B", 0x1A2B},
    {"DacPort", 8, 0x378, "1a2B", 0x1A2B},
    {"SoundSync", 10, 1, "off", 0},
    {"VideoMode", 11, 1, "normal", 0},
    {"ExternalDevices", 12, 0, "yes", 2},
    {"External1541", 13, 1, "YES", 2},
    {"ExternalPrinter", 14, 1, "Yes", 2},
    {"JoysRead", 15, 3, "2", 2},
    {"JoyScanMode", 16, 0, "compensating", 1},
    {"Joy1", 17, 0, "Analogue", 2},
    {"Joy2", 18, 0, "keyboard", 1},
    {"ScreenRefresh", 19, 0, "original", 1},
    {"CustomRefresh", 20, 7, "-1234", bits(-1234)},
    {"CpuSpeed", 21, 0, "maximum", 1},
    {"CustomSpeed", 22, 100, "-1234", bits(-1234)},
    {"ShowSpr", 23, 1, "No", 0},
    {"SprSprCol", 24, 1, "false", 0},
    {"SprBakCol", 25, 1, "0", 0},
    {"KeyUp1", 26, 200, "-1234", bits(-1234)},
    {"KeyDown1", 27, 208, "-1234", bits(-1234)},
    {"KeyLeft1", 28, 203, "-1234", bits(-1234)},
    {"KeyRight1", 29, 205, "-1234", bits(-1234)},
    {"KeyFire1", 30, 184, "-1234", bits(-1234)},
    {"KeyUp2", 31, 17, "-1234", bits(-1234)},
    {"KeyDown2", 32, 31, "-1234", bits(-1234)},
    {"KeyLeft2", 33, 22, "-1234", bits(-1234)},
    {"KeyRight2", 34, 23, "-1234", bits(-1234)},
    {"KeyFire2", 35, 24, "-1234", bits(-1234)},
    {"LimitUp1", 36, 0, "-1234", bits(-1234)},
    {"LimitDown1", 37, bits(-1), "-1234", bits(-1234)},
    {"LimitLeft1", 38, 0, "-1234", bits(-1234)},
    {"LimitRight1", 39, bits(-1), "-1234", bits(-1234)},
    {"LimitUp2", 40, 0, "-1234", bits(-1234)},
    {"LimitDown2", 41, bits(-1), "-1234", bits(-1234)},
    {"LimitLeft2", 42, 0, "-1234", bits(-1234)},
    {"LimitRight2", 43, bits(-1), "-1234", bits(-1234)},
    {"Machine", 44, 0, "ntsc", 1},
    {"SbType", 45, 0, "-1234", bits(-1234)},
    {"Volume", 46, 100, "-1234", bits(-1234)},
    {"Frequency", 47, 44100, "65535", 65535},
    {"SoundSpeed", 48, 100, "-1234", bits(-1234)},
    {"PcPrinter", 49, 0, "on", 1},
    {"Mouse", 50, 0, "Ja", 1},
    {"Full1541", 51, 0, "true", 1},
    {"Reu", 52, 0, "1", 1},
};

Slots initialSlots() {
  Slots s{};
  for (const KeyRow& row : KeyRows) s[row.position - 1] = row.initial;
  return s;
}

TEST(SettingKeyTable, HoldsTheFiftyTwoKeysInOrderAndEndsWithAnEmptyRow) {
  for (int i = 0; i < 52; ++i) {
    ASSERT_NE(SettingKeyTable[i].name, nullptr) << "row " << i + 1;
    EXPECT_STREQ(SettingKeyTable[i].name, KeyRows[i].key) << "row " << i + 1;
    EXPECT_NE(SettingKeyTable[i].handler, nullptr) << KeyRows[i].key;
  }
  EXPECT_EQ(SettingKeyTable[52].name, nullptr);
}

TEST(HardwareSettings, ResetGivesEveryFieldItsInitialValue) {
  memset(&HardwareSettings, 0xA5, sizeof HardwareSettings);
  resetHardwareSettings();
  Slots expected = initialSlots();
  Slots actual = snapshot();
  for (const KeyRow& row : KeyRows)
    EXPECT_EQ(actual[row.position - 1], expected[row.position - 1]) << row.key;
  EXPECT_EQ(HardwareSettings.IeeePort, 0x378);
  EXPECT_EQ(HardwareSettings.DacPort, 0x378);
  EXPECT_EQ(HardwareSettings.PasPort, 0x388);
  EXPECT_EQ(HardwareSettings.LimitDown1, -1);
  EXPECT_EQ(HardwareSettings.Frequency, 44100);
}

TEST(SettingKeyTable, EachRowParsesItsKindIntoItsOwnFieldOnly) {
  for (int i = 0; i < 52; ++i) {
    const KeyRow& row = KeyRows[i];
    resetHardwareSettings();
    ASSERT_EQ(SettingKeyTable[i].handler(row.sample), 0) << row.key << " = " << row.sample;
    Slots expected = initialSlots();
    expected[row.position - 1] = row.parsed;
    EXPECT_EQ(snapshot(), expected) << row.key << " = " << row.sample;
  }
}

TEST(SettingKeyTable, ARejectedValueChangesNoField) {
  for (int i = 0; i < 52; ++i) {
    resetHardwareSettings();
    EXPECT_NE(SettingKeyTable[i].handler("?"), 0) << KeyRows[i].key;
    EXPECT_EQ(snapshot(), initialSlots()) << KeyRows[i].key;
  }
}

}  // namespace
