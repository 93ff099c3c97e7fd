// The program started as a user starts it: rivlane-sim in a fresh directory, keys from a script.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

const char* const kMenu =
    "\nSelect function:\n"
    "[D] Display disk directory\n"
    "[C] Disk command\n"
    "[I] Import full disk (high speed mode, all sectors, all info)\n"
    "[A] Import allocated sectors only (normal mode)\n"
    "[F] Import full disk (normal mode, all sectors)\n"
    "[X] Exit to DOS\n"
    "Select function: ";

const char* const kBanner = "Rivlane 2.2\nWarning: Cannot open HARDWARE.INI !\n";

std::string startText(const char* port, const char* probe) {
  return std::string(kBanner) + "LPT port IO address: " + port + "\nLooking for Kibra connector." +
         probe + "Initializing...\n";
}

bool hasFault(const std::vector<LogEvent>& log) {
  for (const LogEvent& e : log) {
    if (e.what.rfind("fault", 0) == 0) return true;
  }
  return false;
}

}  // namespace

TEST(StartUp, BannerProbeAndMenuThenExitWithTone) {
  TempDir dir;
  SimRun run = runSim({"--keys", "X", "--log", "run.log"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, startText("378", " O.K.\n") + kMenu + "X\n");
  auto log = readLog("run.log");
  EXPECT_FALSE(hasFault(log));
  auto tones = toneSteps(log);
  ASSERT_EQ(tones.size(), 1u);
  EXPECT_EQ(tones[0].first, 200u);
  EXPECT_NEAR(tones[0].second, 50.0, 1.0);
  // No settings file existed, so none is made.
  EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI"));
}

// The bus start-up as the wired RESET line shows it in the VCD: low for at least 100 ms once,
// then high; the control port is left at 0x04 (all lines released).
TEST(StartUp, TheDriveIsResetWithAPulseOfAtLeast100ms) {
  TempDir dir;
  SimRun run = runSim({"--keys", "X", "--vcd", "bus.vcd", "--log", "run.log"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string vcd = readWholeFile("bus.vcd");
  std::vector<std::pair<double, char>> reset;  // (seconds, level)
  double now = 0;
  size_t body = vcd.find("$enddefinitions");
  ASSERT_NE(body, std::string::npos);
  std::istringstream lines(vcd.substr(body));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '#') now = std::stod(line.substr(1)) / 1e9;
    if (line == "0r" || line == "1r") reset.push_back({now, line[0]});
  }
  // High at the start, one low pulse, high again.
  ASSERT_EQ(reset.size(), 3u) << vcd.substr(0, 400);
  EXPECT_EQ(reset[0].second, '1');
  EXPECT_EQ(reset[1].second, '0');
  EXPECT_EQ(reset[2].second, '1');
  EXPECT_GE(reset[2].first - reset[1].first, 0.100);
  EXPECT_LT(reset[2].first - reset[1].first, 0.150);
  EXPECT_EQ(readLog("run.log").back().what, "exit 0 control 04");
}

TEST(StartUp, PortSelectionAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"--lpt2", "278", "--cable", "278", "--", "2"},
       0,
       startText("278", " O.K.\n") + kMenu + "ESC\n"},
      {{"--", "3abc"}, 2, std::string(kBanner) + "LPT3 not available!\n"},
      {{"--lpt3", "3bc", "--cable", "3bc", "--", "3abc"},
       0,
       startText("3bc", " O.K.\n") + kMenu + "ESC\n"},
      {{"--", "2"}, 2, std::string(kBanner) + "LPT2 not available!\n"},
      {{"--", "1", "0"}, 1, std::string(kBanner) + "Bad parameter #2: 0\n"},
      {{"--no-cable"}, 0, startText("378", " Connector not found !\n") + kMenu + "ESC\n"},
      {{"--lpt2", "278", "--", "2"},
       0,
       startText("278", " Connector not found !\n") + kMenu + "ESC\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = {"--keys", "{ESC}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimRun run = runSim(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
  }
}

TEST(StartUp, IgnoredAndLowerCaseKeys) {
  TempDir dir;
  // Digits, B, E and an extended key (a zero byte and its scan code, here PgUp's, the code of
  // 'I') are ignored without echo; x acts as X.
  SimRun run = runSim({"--keys", "1Be{NUL}Ix"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, startText("378", " O.K.\n") + kMenu + "X\n");
}

TEST(StartUp, KeysRunningOutEndTheRunWithCode3) {
  TempDir dir;
  SimRun run = runSim({"--keys", "B"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("keys ran out"), std::string::npos) << run.err;
}

TEST(StartUp, PortPersistsInHardwareIniAcrossRuns) {
  TempDir dir;
  writeWholeFile("HARDWARE.INI", "[Config]\r\nIeeePort=378\r\n");
  SimRun first = runSim({"--keys", "X", "--lpt2", "278", "--", "2"});
  ASSERT_EQ(first.exitCode, 0);
  std::string ini = readWholeFile("HARDWARE.INI");
  EXPECT_NE(ini.find("IeeePort=278\r\n"), std::string::npos) << ini;
  // The next start without an argument uses the stored port.
  SimRun second = runSim({"--keys", "X", "--lpt2", "278"});
  EXPECT_EQ(second.out.substr(0, 37), "Rivlane 2.2\nLPT port IO address: 278\n");
}

// A HARDWARE.INI that is no regular file is not opened far enough to wait on it (a FIFO with
// nobody at its other end would hold the start for good): a warning says so and the start goes on
// as without the file, which it leaves as it was.
TEST(StartUp, AHardwareIniThatIsNoRegularFileIsPassedOver) {
  const struct {
    const char* what;
    void (*make)();
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(mkfifo("HARDWARE.INI", 0644), 0); }},
      {"a directory", [] { std::filesystem::create_directory("HARDWARE.INI"); }},
  };
  const std::string warned =
      "Rivlane 2.2\nWarning: HARDWARE.INI is not a regular file, not read !\n"
      "LPT port IO address: 378\nLooking for Kibra connector. O.K.\nInitializing...\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make();
    const auto before = std::filesystem::status("HARDWARE.INI").type();
    SimRun run = runSim({"--keys", "X"}, 30);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, warned + kMenu + "X\n");
    EXPECT_EQ(std::filesystem::status("HARDWARE.INI").type(), before);
    EXPECT_FALSE(std::filesystem::exists("HARDWARE.INI.new"));
  }
}

namespace {

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Option values that cannot be meant are refused before anything runs, with exit code 64 and the
// reason: NaN and infinite numbers (they passed every bound and were taken as 0), a {NAME} in the
// keys that names no key (it was typed as its letters), and files that cannot be written (the
// run went on without them).
TEST(StartUp, OptionValuesThatCannotBeMeantAreRefused) {
  TempDir dir;
  writeWholeFile("plain", "");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--jitter", "nan"}, "bad jitter: nan"},
      {{"--port-ns", "inf"}, "bad port access time: inf"},
      {{"--stall", "nan/100"}, "bad stalls"},
      {{"--smi", "50/infinity"}, "bad stalls"},
      {{"--fault", "vanish-at=nan"}, "vanish-at=nan"},
      {{"--fault", "stop-mid-byte=1e30"}, "stop-mid-byte=1e30"},
      {{"--keys", "A{ENTER}"}, "unknown key name {ENTER}"},
      {{"--log", "missing/run.log"}, "--log cannot write missing/run.log"},
      {{"--vcd", "missing/bus.vcd"}, "--vcd cannot write missing/bus.vcd"},
      {{"--screens", "plain/shots"}, "--screens cannot make plain/shots"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] != "--keys") args.insert(args.end(), {"--keys", "X"});
    SimRun run = runSim(args);
    EXPECT_EQ(run.exitCode, 64) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << c.says;
  }
}

// A drive ROM of the wrong size is refused before anything runs; one whose CRC32 is not the
// known 1541 DOS 2.6 is noted once and runs.
TEST(StartUp, TheDrivesRomIsCheckedBeforeItRuns) {
  TempDir dir;
  writeBytes("short.bin", std::vector<uint8_t>(8192, 0xEA));
  SimRun shortRom = runSim({"--rom", "short.bin", "--keys", "X"});
  EXPECT_EQ(shortRom.exitCode, 64);
  EXPECT_NE(shortRom.err.find("16384 bytes"), std::string::npos) << shortRom.err;
  EXPECT_EQ(shortRom.out, "");
  SimRun folder = runSim({"--rom", ".", "--keys", "X"});
  EXPECT_EQ(folder.exitCode, 64);

  const std::vector<uint8_t>* rom = availableDriveRom();
  if (!rom) GTEST_SKIP() << driveRomHowTo();
  std::vector<uint8_t> patched = *rom;
  // Two bytes of the fill after the first, one up and one down: the ROM's own checksum test at
  // start-up still passes, the CRC32 does not.
  ++patched[1];
  --patched[2];
  writeBytes("patched.bin", patched);
  SimRun run = runSim({"--rom", "patched.bin", "--keys", "D{CR}X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  size_t note = run.err.find("not the known 1541 DOS 2.6 (57224CDE)");
  EXPECT_NE(note, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("57224CDE", note + 40), std::string::npos) << "said once";
  EXPECT_NE(run.out.find("BLOCKS FREE."), std::string::npos) << "and it runs";
}

}  // namespace

namespace {

// A file-size limit makes the image's writes fail: a write error of the import, not a kill.
TEST(StartUp, AFileSizeLimitIsAWriteErrorNotAKill) {
  TempDir dir;
  // The transcript goes through a pipe: the limit would cut a file of it too.
  std::string command = "ulimit -f 100; { " + binaryPath("rivlane-sim") +
                        " --keys 'ALIMIT{CR}{CR}X'; echo \"exit $?\"; } 2>&1 | tail -c 2000 > "
                        "out.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string out = readWholeFile("out.txt");
  EXPECT_NE(out.find("Write error ! The image file is incomplete."), std::string::npos) << out;
  EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
}

}  // namespace
