// Start-up and the main menu, run in-process on the fake platform with the real link layer:
// the port from HARDWARE.INI and the command line, the exit codes, the probe report, the menu
// keys, and the exit tone and cursor.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "link/link.h"
#include "settings/settings.h"
#include "shell/platform.h"

namespace {

constexpr int kEsc = 27;

const char kMenu[] =
    "\nSelect function:\n"
    "[D] Display disk directory\n"
    "[C] Disk command\n"
    "[I] Import full disk (high speed mode, all sectors, all info)\n"
    "[A] Import allocated sectors only (normal mode)\n"
    "[F] Import full disk (normal mode, all sectors)\n"
    "[X] Exit to DOS\n"
    "Select function: ";

const char kWarning[] = "Warning: Cannot open HARDWARE.INI !\n";
const char kExit[] = "{tone 200}{tone off}{goto 1,24}";

// The fake platform with the screen calls, the tones and the console output in one stream, and
// the Kibra connector's loop-back (data bit 0 to status bit 3) on one port, if any.
class ShellPlatform : public FakePlatform {
 public:
  std::string events;
  uint16_t cablePort = 0;  // 0: no cable

  ShellPlatform() {
    onIn = [this](uint16_t port, uint64_t) -> uint8_t {
      if (cablePort != 0 && port == cablePort + 1)
        return (lastWritten[cablePort] & 0x01) ? 0x7F : 0x77;
      return written[port] ? lastWritten[port] : 0xFF;
    };
  }
  void clearScreen() override {
    FakePlatform::clearScreen();
    events += "{clear}";
  }
  void gotoXY(int column, int row) override {
    FakePlatform::gotoXY(column, row);
    events += "{goto " + std::to_string(column) + "," + std::to_string(row) + "}";
  }
  void consoleWrite(const char* text, size_t length) override {
    FakePlatform::consoleWrite(text, length);
    events.append(text, length);
  }
  void toneOn(unsigned hz) override {
    FakePlatform::toneOn(hz);
    events += "{tone " + std::to_string(hz) + "}";
  }
  void toneOff() override {
    FakePlatform::toneOff();
    events += "{tone off}";
  }
};

std::string startText(const char* port, bool found, const char* warning = kWarning) {
  return std::string("{clear}Rivlane 2.2\n") + warning + "LPT port IO address: " + port +
         "\nLooking for Kibra connector." + (found ? " O.K.\n" : " Connector not found !\n") +
         "Initializing...\n";
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override { newRun(); }
  void TearDown() override {
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
    EXPECT_EQ(fake.files.openCount(), 0);
  }

  // The program's module state as a new run finds it.
  void newRun() {
    resetHardwareSettings();
    HardwareFileFound = false;
    setLptPort(0x378);
    SpeedIndex = 50;
    PortReadNs = 1000;
    fake.events.clear();
    fake.output.clear();
    fake.tones.clear();
    fake.writes.clear();
  }

  int run(std::vector<std::string> args, std::deque<int> keys = {kEsc}) {
    fake.keys = keys;
    args.insert(args.begin(), "RIVLANE.EXE");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return rivlaneMain(static_cast<int>(args.size()), argv.data());
  }

  TempDir dir;
  ShellPlatform fake;
};

TEST_F(StartUp, WithoutArgumentOrSettingsFileThePortIs378) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events, startText("378", false) + kMenu + "ESC\n" + kExit);
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI"));
  EXPECT_EQ(LptPort, 0x378);
  EXPECT_EQ(LptControlPort, 0x37A);
}

TEST_F(StartUp, TheProbeReportsTheConnectorOnThePortInUse) {
  fake.cablePort = 0x378;
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events, startText("378", true) + kMenu + "ESC\n" + kExit);

  newRun();
  fake.cablePort = 0x278;  // the cable is on another port than the one in use
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events, startText("378", false) + kMenu + "ESC\n" + kExit);
}

TEST_F(StartUp, TheBusIsCalibratedAndResetAfterTheProbe) {
  EXPECT_EQ(run({}), 0);
  // The control port is written only by the bus start-up, which leaves all lines released.
  ASSERT_FALSE(fake.writes.empty());
  EXPECT_TRUE(fake.written[0x37A]);
  EXPECT_EQ(fake.lastWritten[0x37A], 0x04);
  EXPECT_GT(SpeedIndex, 50u);
}

struct PortCase {
  std::vector<std::string> args;
  uint16_t bios[3];
  int exitCode;
  std::string events;  // the whole transcript
};

TEST_F(StartUp, TheCommandLineChoosesThePortOrEndsTheProgram) {
  const std::string end = std::string(kMenu) + "ESC\n" + kExit;
  const std::string stopped = std::string("{clear}Rivlane 2.2\n") + kWarning;
  const PortCase cases[] = {
      {{"2"}, {0x378, 0x278, 0}, 0, startText("278", false) + end},
      {{"2"}, {0x378, 0, 0}, 2, stopped + "LPT2 not available!\n"},
      {{"1", "0"}, {0x378, 0x278, 0x3BC}, 1, stopped + "Bad parameter #2: 0\n"},
      {{"3abc"}, {0x378, 0x278, 0x3BC}, 0, startText("3bc", false) + end},
      {{"3abc"}, {0x378, 0x278, 0}, 2, stopped + "LPT3 not available!\n"},
      {{"2", "1"}, {0x3BC, 0x278, 0}, 0, startText("3bc", false) + end},
      {{"1", "2"}, {0x3BC, 0, 0}, 2, stopped + "LPT2 not available!\n"},
      {{"1", "2", "3", "x"}, {0x3BC, 0x278, 0x378}, 1, stopped + "Bad parameter #4: x\n"},
      {{"LPT1"}, {0x378, 0, 0}, 1, stopped + "Bad parameter #1: LPT1\n"},
      {{"4"}, {0x378, 0, 0}, 1, stopped + "Bad parameter #1: 4\n"},
      {{""}, {0x378, 0, 0}, 1, stopped + "Bad parameter #1: \n"},
      {{"1"}, {0x80, 0, 0}, 0, startText(" 80", false) + end},
      {{"1"}, {0xFFFF, 0, 0}, 0, startText("ffff", false) + end},
  };
  for (const PortCase& c : cases) {
    newRun();
    std::copy(c.bios, c.bios + 3, fake.bios);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(run(c.args), c.exitCode);
    EXPECT_EQ(fake.events, c.events);
    if (c.exitCode != 0) {
      // Nothing was probed and no key was read.
      EXPECT_TRUE(fake.writes.empty());
      EXPECT_EQ(fake.keys.size(), 1u);
      fake.keys.clear();
    }
  }
}

TEST_F(StartUp, ThePortInUseIsWrittenBackIntoTheSettingsFile) {
  writeWholeFile("HARDWARE.INI", "[Config]\nIeeePort=278\nColour=Red\n");
  fake.bios[2] = 0x3BC;
  EXPECT_EQ(run({"3"}), 0);  // no connector on LPT3: the port is written all the same
  EXPECT_EQ(fake.events,
            startText("3bc", false, "Cannot parse line: Colour=Red\n") + kMenu + "ESC\n" + kExit);
  // Only the hardware lines change; the unknown key stays where it was.
  std::string file = readWholeFile("HARDWARE.INI");
  EXPECT_EQ(file.substr(0, 47), "[Config]\nIeeePort=3bc\nColour=Red\nTapePort=378\r\n");

  // The next start without an argument takes that port.
  newRun();
  fake.cablePort = 0x3BC;
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events,
            startText("3bc", true, "Cannot parse line: Colour=Red\n") + kMenu + "ESC\n" + kExit);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), file);
}

TEST_F(StartUp, ThePortOfTheSettingsFileIsUsedWithoutArgument) {
  writeWholeFile("HARDWARE.INI", "[Config]\r\nIeeePort=278\r\n");
  fake.cablePort = 0x278;
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events, startText("278", true, "") + kMenu + "ESC\n" + kExit);
  EXPECT_EQ(LptControlPort, 0x27A);
  EXPECT_NE(readWholeFile("HARDWARE.INI").find("\r\nIeeePort=278\r\nTapePort=378\r\n"),
            std::string::npos);
}

TEST_F(StartUp, AStartThatEndsAtThePortSelectionLeavesTheSettingsFileAlone) {
  const char* original = "[Config]\nIeeePort=278\n; keep me\n";
  writeWholeFile("HARDWARE.INI", original);
  EXPECT_EQ(run({"1", "0"}), 1);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), original);
  EXPECT_EQ(run({"2"}), 2);
  EXPECT_EQ(readWholeFile("HARDWARE.INI"), original);
  fake.keys.clear();
}

TEST_F(StartUp, AnEmptySettingsFileIsRewrittenInFull) {
  writeWholeFile("HARDWARE.INI", "");
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(fake.events, startText("378", false, "section not found.\n") + kMenu + "ESC\n" + kExit);
  std::string file = readWholeFile("HARDWARE.INI");
  EXPECT_EQ(file.substr(0, 60),
            "# Vorn 2.0A hardware configuration\r\n[Config]\r\nIeeePort=378\r\n");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 26);
}

class Menu : public StartUp {
 protected:
  // The transcript after the first menu.
  std::string afterMenu() {
    std::string prefix = startText("378", false) + kMenu;
    EXPECT_EQ(fake.events.substr(0, prefix.size()), prefix);
    return fake.events.substr(prefix.size());
  }
};

TEST_F(Menu, EscAndXLeaveWithTheToneAndTheCursorOnRow24) {
  struct Case {
    int key;
    const char* echo;
  } cases[] = {{kEsc, "ESC\n"}, {'X', "X\n"}, {'x', "X\n"}};
  for (const Case& c : cases) {
    newRun();
    EXPECT_EQ(run({}, {c.key}), 0);
    EXPECT_EQ(afterMenu(), std::string(c.echo) + kExit);
    ASSERT_GE(fake.tones.size(), 2u);
    const FakeTone& on = fake.tones[fake.tones.size() - 2];
    const FakeTone& off = fake.tones.back();
    EXPECT_EQ(on.hz, 200u);
    EXPECT_EQ(off.hz, 0u);
    EXPECT_EQ(off.atNs - on.atNs, 50000000u);
  }
}

TEST_F(Menu, KeysOutsideTheMenuAreIgnoredWithoutOutput) {
  // Digits, other letters, a zero byte, controls, and bytes that fold to no menu letter.
  std::deque<int> keys = {'1', '0', '9',  'B',  'E', 'b',  'e',  'Z',        'z',
                          0,   ' ', '\r', '\n', '[', 0x7F, 0xFF, 'D' + 0x80, 'x' + 0x80};
  keys.push_back(kEsc);
  EXPECT_EQ(run({}, keys), 0);
  EXPECT_EQ(afterMenu(), std::string("ESC\n") + kExit);
  EXPECT_TRUE(fake.keys.empty());
}

// An extended key is 0 and its scan code; the scan codes of PgUp (0x49) and F10 (0x44) are the
// codes of 'I' and 'D', and start nothing.
TEST_F(Menu, ExtendedKeysStartNothing) {
  std::deque<int> keys = {0, 0x49, 0, 0x44, 0, 'x', kEsc};
  EXPECT_EQ(run({}, keys), 0);
  EXPECT_EQ(afterMenu(), std::string("ESC\n") + kExit);
  EXPECT_TRUE(fake.keys.empty());
}

TEST_F(Menu, ALowerCaseKeyActsAsItsUpperCaseForm) {
  // The directory waits for a key after the listing; the disk command reads one word.
  struct Case {
    int lower, upper;
    std::deque<int> keysAfter;
    const char* shown;  // what the action shows first
  } cases[] = {
      {'d', 'D', {' '}, "\nDirectory:\n"},
      {'c', 'C', {}, "\nDisk command: "},
  };
  for (const Case& c : cases) {
    std::string transcripts[2];
    for (int i = 0; i < 2; ++i) {
      newRun();
      std::deque<int> keys = {i == 0 ? c.lower : c.upper};
      keys.insert(keys.end(), c.keysAfter.begin(), c.keysAfter.end());
      keys.push_back(kEsc);
      fake.words = {"I0"};
      EXPECT_EQ(run({}, keys), 0);
      EXPECT_TRUE(fake.keys.empty());
      transcripts[i] = afterMenu();
    }
    EXPECT_EQ(transcripts[0], transcripts[1]);
    std::string echo = std::string(1, static_cast<char>(c.upper)) + "\n" + c.shown;
    EXPECT_EQ(transcripts[1].substr(0, echo.size()), echo);
    // After the action the whole menu comes again, then the exit.
    std::string again = std::string(kMenu) + "ESC\n" + kExit;
    ASSERT_GE(transcripts[1].size(), again.size());
    EXPECT_EQ(transcripts[1].substr(transcripts[1].size() - again.size()), again);
  }
}

}  // namespace
