// The hardware settings writer: the 26 lines byte for byte as a DOS text file, what a rewrite
// keeps, reading the written file back, and a rewrite that fails part way.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "settings/settings.h"

namespace {

const char InitialFile[] =
    "# Vorn 2.0A hardware configuration\r\n"
    "[Config]\r\n"
    "IeeePort=378\r\n"
    "TapePort=378\r\n"
    "TapeSpeed=100\r\n"
    "PrinterPort=LPT1\r\n"
    "SoundOutput=Autodetect\r\n"
    "GusPort=220\r\n"
    "SbPort=220\r\n"
    "PasPort=388\r\n"
    "DacPort=378\r\n"
    "SoundSync=Yes\r\n"
    "VideoMode=Extended\r\n"
    "ExternalDevices=No\r\n"
    "External1541=Autodetect\r\n"
    "ExternalPrinter=Autodetect\r\n"
    "JoysRead=Autodetect\r\n"
    "JoyScanMode=Compatible\r\n"
    "SbType=0\r\n"
    "Volume=100\r\n"
    "Frequency=44100\r\n"
    "SoundSpeed=100\r\n"
    "PcPrinter=No\r\n"
    "Mouse=No\r\n"
    "Full1541=No\r\n"
    "Reu=No\r\n";

// Every hardware key away from its initial value, in another order and spelling, among
// comments, emulation keys, unknown keys and another section.
const char RichFile[] =
    "; my settings\n"
    "[Other]\n"
    "Colour=Red\n"
    "[config]\n"
    "reu = yes\n"
    "  indented=1\n"
    "Full1541: on\n"
    "Mouse=true\n"
    "PcPrinter=1\n"
    "SoundSpeed=-300\n"
    "Frequency=65535\n"
    "Volume=70000\n"
    "SbType=-1\n"
    "JoyScanMode=compensating\n"
    "JoysRead=2\n"
    "ExternalPrinter=no\n"
    "External1541=yes\n"
    "ExternalDevices=autodetect\n"
    "VideoMode=normal\n"
    "SoundSync=off\n"
    "DacPort=0x3bc\n"
    "PasPort=38ah\n"
    "SbPort=240\n"
    "GusPort=FFFF\n"
    "SoundOutput=pas ; card\n"
    "PrinterPort=LPT3\n"
    "TapeSpeed=-5\n"
    "TapePort=0\n"
    "IeeePort=278\n"
    "Joy1=Analogue\n"
    "Machine=NTSC\n"
    "KeyUp1=1\n"
    "Colour=Blue\n"
    "# the end\n";

const char RichFileRewritten[] =
    "# Vorn 2.0A hardware configuration\r\n"
    "[Config]\r\n"
    "IeeePort=278\r\n"
    "TapePort=0\r\n"
    "TapeSpeed=-5\r\n"
    "PrinterPort=LPT3\r\n"
    "SoundOutput=PAS\r\n"
    "GusPort=ffff\r\n"
    "SbPort=240\r\n"
    "PasPort=38a\r\n"
    "DacPort=3bc\r\n"
    "SoundSync=No\r\n"
    "VideoMode=Normal\r\n"
    "ExternalDevices=Autodetect\r\n"
    "External1541=Yes\r\n"
    "ExternalPrinter=No\r\n"
    "JoysRead=2\r\n"
    "JoyScanMode=Compensating\r\n"
    "SbType=-1\r\n"
    "Volume=4464\r\n"
    "Frequency=65535\r\n"
    "SoundSpeed=-300\r\n"
    "PcPrinter=Yes\r\n"
    "Mouse=Yes\r\n"
    "Full1541=Yes\r\n"
    "Reu=Yes\r\n";

class SettingsWriter : public ::testing::Test {
 protected:
  void SetUp() override { resetHardwareSettings(); }
  void TearDown() override { EXPECT_EQ(fake.files.openCount(), 0); }

  TempDir dir;
  FakePlatform fake;
};

TEST_F(SettingsWriter, WritesTheTwentySixLinesOfTheInitialValues) {
  EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), InitialFile);
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
}

TEST_F(SettingsWriter, ARewriteKeepsOnlyTheHardwareKeysWithTheValuesRead) {
  writeWholeFile("HARDWARE.INI", RichFile);
  ASSERT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  EXPECT_EQ(fake.output, "Cannot parse line: Colour=Blue\n");
  EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), RichFileRewritten);
}

TEST_F(SettingsWriter, ReadingTheWrittenFileBackGivesTheSameHardwareValues) {
  writeWholeFile("HARDWARE.INI", RichFile);
  ASSERT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  HardwareSettingsRecord before = HardwareSettings;
  ASSERT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);

  resetHardwareSettings();
  fake.output.clear();
  ASSERT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  EXPECT_EQ(fake.output, "");
  HardwareSettingsRecord after = HardwareSettings;
  // The emulation keys are not written, so they come back as their initial values.
  before.Joy1 = after.Joy1;
  before.Machine = after.Machine;
  before.KeyUp1 = after.KeyUp1;
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(HardwareSettings.Joy1, 0);

  // And a second rewrite is byte for byte the first.
  ASSERT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), RichFileRewritten);
}

TEST_F(SettingsWriter, ARejectedLineComesBackAsTheInitialValue) {
  writeWholeFile("HARDWARE.INI", "[Config]\nSoundSync=maybe\nPrinterPort=LPT9\n");
  ASSERT_EQ(loadSettingsFile("HARDWARE.INI"), 0);
  ASSERT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), InitialFile);
}

TEST_F(SettingsWriter, FailsWithoutMessageWhenTheFileCannotBeCreated) {
  EXPECT_EQ(writeHardwareSettings("no/such/dir/HARDWARE.INI"), -1);
  EXPECT_EQ(writeHardwareSettings(""), -1);
  EXPECT_EQ(writeHardwareSettings(std::string(300, 'x').c_str()), -1);
  EXPECT_EQ(fake.output, "");
}

TEST_F(SettingsWriter, AStaleNewFileIsReplaced) {
  writeWholeFile("HARDWARE.INI.new", std::string(5000, 'z'));
  EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), InitialFile);
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
}

// A platform whose disk fills after a number of bytes, or whose close or rename fails.
class FailingPlatform : public FakePlatform {
 public:
  long bytesLeft = 1L << 30;
  bool failClose = false;
  bool failRename = false;

  long fileWrite(int handle, const void* data, size_t length) override {
    long n = static_cast<long>(length) < bytesLeft ? static_cast<long>(length) : bytesLeft;
    long written = FakePlatform::fileWrite(handle, data, static_cast<size_t>(n));
    bytesLeft -= written;
    return written;
  }
  bool fileClose(int handle) override { return FakePlatform::fileClose(handle) && !failClose; }
  bool fileRename(const char* from, const char* to) override {
    return !failRename && FakePlatform::fileRename(from, to);
  }
};

class FailedRewrite : public ::testing::Test {
 protected:
  void SetUp() override {
    resetHardwareSettings();
    HardwareSettings.IeeePort = 0x278;
    writeWholeFile("HARDWARE.INI", RichFile);
  }
  void expectOldFileWhole() {
    EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), -1);
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), RichFile);
    EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
    EXPECT_EQ(fake.files.openCount(), 0);
    EXPECT_EQ(fake.output, "");
  }

  TempDir dir;
  FailingPlatform fake;
};

TEST_F(FailedRewrite, AFullDiskAtAnyByteLeavesTheOldFileWhole) {
  const long size = static_cast<long>(sizeof InitialFile - 1);
  for (long limit = 0; limit < size; ++limit) {
    SCOPED_TRACE(limit);
    fake.bytesLeft = limit;
    expectOldFileWhole();
  }
  fake.bytesLeft = size;
  EXPECT_EQ(writeHardwareSettings("HARDWARE.INI"), 0);
  std::string expected = InitialFile;
  expected.replace(expected.find("IeeePort=378"), 12, "IeeePort=278");
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), expected);
}

TEST_F(FailedRewrite, AFailedCloseLeavesTheOldFileWhole) {
  fake.failClose = true;
  expectOldFileWhole();
}

TEST_F(FailedRewrite, AFailedRenameLeavesTheOldFileWhole) {
  fake.failRename = true;
  expectOldFileWhole();
}

}  // namespace
