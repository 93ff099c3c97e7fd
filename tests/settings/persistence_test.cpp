// Port persistence: the port taken from HARDWARE.INI at start-up and the port in use written
// back into it, from one run to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "link/link.h"
#include "settings/settings.h"

namespace {

class PortPersistence : public ::testing::Test {
 protected:
  void SetUp() override { startRun(); }
  void TearDown() override { EXPECT_EQ(fake.files.openCount(), 0); }

  // What a new run of the program starts with.
  void startRun() {
    resetHardwareSettings();
    HardwareFileFound = false;
    setLptPort(0x378);
    fake.output.clear();
  }

  // The file that the writer gives for the initial values with another IeeePort.
  static std::string writtenWithPort(const char* port) {
    std::string s =
        "# Vorn 2.0A hardware configuration\r\n[Config]\r\nIeeePort=378\r\nTapePort=378\r\n"
        "TapeSpeed=100\r\nPrinterPort=LPT1\r\nSoundOutput=Autodetect\r\nGusPort=220\r\n"
        "SbPort=220\r\nPasPort=388\r\nDacPort=378\r\nSoundSync=Yes\r\nVideoMode=Extended\r\n"
        "ExternalDevices=No\r\nExternal1541=Autodetect\r\nExternalPrinter=Autodetect\r\n"
        "JoysRead=Autodetect\r\nJoyScanMode=Compatible\r\nSbType=0\r\nVolume=100\r\n"
        "Frequency=44100\r\nSoundSpeed=100\r\nPcPrinter=No\r\nMouse=No\r\nFull1541=No\r\n"
        "Reu=No\r\n";
    s.replace(s.find("IeeePort=378"), 12, std::string("IeeePort=") + port);
    return s;
  }

  TempDir dir;
  FakePlatform fake;
};

TEST_F(PortPersistence, WithoutTheFileTheBuiltInPortIsUsedAndNoFileMade) {
  loadHardwareSettings();
  EXPECT_FALSE(HardwareFileFound);
  EXPECT_EQ(fake.output, "Warning: Cannot open HARDWARE.INI !\n");
  EXPECT_EQ(LptPort, 0x378);
  EXPECT_EQ(LptControlPort, 0x37A);
  setLptPort(0x278);  // a port from the command line
  storeHardwareSettings();
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI"));
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
}

TEST_F(PortPersistence, ThePortOfTheFileIsTakenAndWrittenBackWithTheRest) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\n");
  loadHardwareSettings();
  EXPECT_TRUE(HardwareFileFound);
  EXPECT_EQ(LptPort, 0x278);
  EXPECT_EQ(LptControlPort, 0x27A);
  storeHardwareSettings();
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), writtenWithPort("278"));
}

TEST_F(PortPersistence, ThePortInUseIsWrittenAndTakenByTheNextRun) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\n");
  loadHardwareSettings();
  setLptPort(0x3BC);  // a port from the command line
  storeHardwareSettings();
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), writtenWithPort("3bc"));

  startRun();
  loadHardwareSettings();
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(LptPort, 0x3BC);
  EXPECT_EQ(LptControlPort, 0x3BE);
}

TEST_F(PortPersistence, AFileWithoutTheSectionGivesTheInitialPortAndIsRewrittenInFull) {
  const char* files[] = {"", "; nothing here\n", "[Other]\nIeeePort=278\n"};
  for (const char* file : files) {
    startRun();
    setLptPort(0x1234);
    writeWholeFile("HARDWARE.INI", file);
    loadHardwareSettings();
    EXPECT_TRUE(HardwareFileFound) << file;
    EXPECT_EQ(fake.output, "section not found.\n") << file;
    EXPECT_EQ(LptPort, 0x378) << file;
    storeHardwareSettings();
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), writtenWithPort("378")) << file;
  }
}

TEST_F(PortPersistence, ThePortOfTheFileIsUsedUnchecked) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=FFFF\n");
  loadHardwareSettings();
  EXPECT_EQ(LptPort, 0xFFFF);
  EXPECT_EQ(LptControlPort, 0x0001);
}

TEST_F(PortPersistence, ARewriteDropsEverythingButTheHardwareKeys) {
  writeWholeFile("HARDWARE.INI",
                 "; comment\n[Config]\nJoy1=Keyboard\nMachine=NTSC\nColour=Red\n"
                 "SoundSync=maybe\nIeeePort=3bc\n[Other]\nKey=Value\n");
  loadHardwareSettings();
  storeHardwareSettings();
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), writtenWithPort("3bc"));
}

TEST_F(PortPersistence, AFileThatCannotBeRewrittenIsLeftAsItWas) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\n");
  loadHardwareSettings();
  // A directory where the new file would go makes the rewrite fail.
  std::filesystem::create_directory("HARDWARE.INI.new");
  setLptPort(0x3BC);
  storeHardwareSettings();
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), "[Config]\nIeeePort=278\n");
  EXPECT_EQ(fake.output, "");
}

}  // namespace
