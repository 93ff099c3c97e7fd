// Port persistence: the port taken from HARDWARE.INI at start-up and the port in use written
// back into it, from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "fake_platform.h"
#include "link/link.h"
#include "settings/settings.h"
#include "settings_files.h"

namespace {

// Settings, port and found flag are globals that outlive a test, so the fixture plays a program
// run by resetting them. Calling startRun again within a test leaves HARDWARE.INI alone, which
// lets a second run load what the first one stored.
class PortPersistence : public ::testing::Test {
 protected:
  void SetUp() override { startRun(); }
  // Runs while the members still exist, and checks after each test that loading and storing closed
  // every file they opened, on the failing paths too.
  void TearDown() override { EXPECT_EQ(fake.files.openCount(), 0); }

  // What a new run of the program starts with.
  void startRun() {
    resetHardwareSettings();
    HardwareFileFound = false;
    setLptPort(0x378);
    // Emptied so that the tests can compare the whole output of one run exactly.
    fake.output.clear();
  }

  // Declared before the platform, so it is destroyed after it.
  TempDir dir;
  FakePlatform fake;
};

TEST_F(PortPersistence, WithoutTheFileTheBuiltInPortIsUsedAndNoFileMade) {
  loadHardwareSettings();
  EXPECT_FALSE(HardwareFileFound);
  EXPECT_EQ(fake.output, "Warning: Cannot open HARDWARE.INI !\n");
  EXPECT_EQ(LptPort, 0x378);
  // The control port is expected two above the data port.
  EXPECT_EQ(LptControlPort, 0x37A);
  setLptPort(0x278);  // a port from the command line
  // The load found no file, so the store must create neither the file nor the .new one beside it.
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
  EXPECT_EQ(readWholeFile("HARDWARE.INI"),
            "[Config]\nIeeePort=278\n" + settings_files::addedLines("", {"IeeePort"}));
}

TEST_F(PortPersistence, ThePortInUseIsWrittenAndTakenByTheNextRun) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\n");
  loadHardwareSettings();
  setLptPort(0x3BC);  // a port from the command line
  storeHardwareSettings();
  // The port is written in lower-case hex without a prefix, in place of the old line.
  EXPECT_EQ(readWholeFile("HARDWARE.INI"),
            "[Config]\nIeeePort=3bc\n" + settings_files::addedLines("", {"IeeePort"}));

  // The new run starts from 0x378 again, so 0x3BC can only come from the file.
  startRun();
  loadHardwareSettings();
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(LptPort, 0x3BC);
  EXPECT_EQ(LptControlPort, 0x3BE);
}

TEST_F(PortPersistence, AFileWithoutTheSectionGivesTheInitialPortAndIsLeftAsItWas) {
  // An empty file alone, which holds nothing to keep, receives the whole form.
  const std::string whole =
      "# Vorn 2.0A hardware configuration\r\n[Config]\r\n" + settings_files::addedLines("378");
  const std::pair<std::string, std::string> files[] = {
      {"", whole},
      {"\n", "\n"},
      {"; nothing here\n", "; nothing here\n"},
      {"[Other]\nIeeePort=278\n", "[Other]\nIeeePort=278\n"}};
  for (const auto& [before, after] : files) {
    SCOPED_TRACE(before);
    startRun();
    // Differs from the built-in port, so finding 0x378 afterwards shows that the load set it and
    // did not merely leave it alone.
    setLptPort(0x1234);
    writeWholeFile("HARDWARE.INI", before);
    loadHardwareSettings();
    // The file counts as found even though its section is missing.
    EXPECT_TRUE(HardwareFileFound);
    EXPECT_EQ(fake.output, "section not found.\n");
    EXPECT_EQ(LptPort, 0x378);
    storeHardwareSettings();
    EXPECT_EQ(readWholeFile("HARDWARE.INI"), after);
    // Still a single message: the store adds none of its own.
    EXPECT_EQ(fake.output, "section not found.\n");
  }
}

TEST_F(PortPersistence, ThePortOfTheFileIsUsedUnchecked) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=FFFF\n");
  loadHardwareSettings();
  EXPECT_EQ(LptPort, 0xFFFF);
  // The sum wraps at 16 bits: 0xFFFF + 2 is 0x10001, which leaves 0x0001.
  EXPECT_EQ(LptControlPort, 0x0001);
}

// A port that is no 16-bit address as written is a bad value: the built-in port is used and
// written in the line's place, never the number's low 16 bits.
TEST_F(PortPersistence, APortTheFieldCannotHoldIsABadValueAndTheBuiltInPortIsKept) {
  // Cut to 16 bits, "-378" would be 0xFC88, "10000" would be 0 and "FFFFFFFFFF" would be 0xFFFF.
  for (const char* value : {"-378", "+278", "10000", "FFFFFFFFFF"}) {
    SCOPED_TRACE(value);
    startRun();
    const std::string line = std::string("IeeePort=") + value;
    writeWholeFile("HARDWARE.INI", "[Config]\n" + line + "\n");
    loadHardwareSettings();
    EXPECT_EQ(fake.output, "Bad value: " + line + "\n");
    EXPECT_EQ(LptPort, 0x378);
    storeHardwareSettings();
    EXPECT_EQ(readWholeFile("HARDWARE.INI"),
              "[Config]\nIeeePort=378\n" + settings_files::addedLines("", {"IeeePort"}));
  }
}

TEST_F(PortPersistence, ARewriteKeepsWhatTheFileHoldsForTheEmulator) {
  const std::string kept =
      "; comment\r\n[Config]\r\nJoy1=Keyboard\r\nMachine=NTSC\r\nColour=Red\r\n";
  writeWholeFile("HARDWARE.INI", kept + "IeeePort=3bc\r\n[Other]\r\nKey=Value\r\n");
  loadHardwareSettings();
  setLptPort(0x278);
  storeHardwareSettings();
  // The added lines go at the end of [Config], ahead of [Other], since after that heading they
  // would belong to the wrong section. The unknown key, the comment and the CR LF line ends stay.
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), kept + "IeeePort=278\r\n" +
                                               settings_files::addedLines("", {"IeeePort"}) +
                                               "[Other]\r\nKey=Value\r\n");
}

TEST_F(PortPersistence, AFileThatCannotBeWrittenIsLeftAsItWas) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\n");
  // The mode still lets the load read the file. It would not stop a rename over it, which depends
  // on the directory's permissions, so the test checks the content afterwards.
  ASSERT_EQ(chmod("HARDWARE.INI", 0444), 0);
  loadHardwareSettings();
  setLptPort(0x3BC);
  storeHardwareSettings();
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), "[Config]\nIeeePort=278\n");
  // The failed store is silent.
  EXPECT_EQ(fake.output, "");
}

}  // namespace
