// The rivlane program as a user starts it on this machine: its own options, the program's
// start-up before any port access, and the simulated drive in real time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "fake_platform.h"
#include "sim_run.h"
#include "terminal_session.h"

namespace {

TEST(Host, TheProgramsStartUpComesBeforeThePort) {
  TempDir dir;
  // A bad argument is reported as such, whether or not the machine has a port.
  SimRun bad = runProgram("rivlane", {"9"});
  EXPECT_EQ(bad.exitCode, 1) << bad.err;
  EXPECT_NE(bad.out.find("Rivlane 2.2"), std::string::npos);
  EXPECT_NE(bad.out.find("Bad parameter #1: 9"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.err.find("Port access:"), std::string::npos) << "no port was opened";
}

TEST(Host, HostOptionsAreCheckedBeforeAnythingRuns) {
  TempDir dir;
  SimRun help = runProgram("rivlane", {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--simulated-drive"), std::string::npos);
  SimRun list = runProgram("rivlane", {"--list-ports"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_TRUE(list.out.find("parport") != std::string::npos ||
              list.out.find("lists no parallel port") != std::string::npos)
      << list.out;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "bad option: --bogus"},
      {{"--disk", "x.d64"}, "go with --simulated-drive"},
      {{"--simulated-drive", "--disk", "missing.d64"}, "missing.d64"},
      {{"--simulated-drive", "--keys", "{@x}D"}, "bad --keys text"},
  };
  for (const Case& c : cases) {
    SimRun run = runProgram("rivlane", c.args);
    EXPECT_EQ(run.exitCode, 64) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Rivlane 2.2"), std::string::npos) << c.says;
  }
}

// --no-realtime asks for no real-time scheduling, so it says nothing of it either, root or not.
TEST(Host, NoRealtimeSaysNothingOfRealTimeScheduling) {
  TempDir dir;
  SimRun run = runProgram("rivlane", {"--no-realtime", "--simulated-drive", "--keys", "X"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("real-time scheduling"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("rtprio"), std::string::npos) << run.err;
}

// An address from HARDWARE.INI that is no listed port is refused before anything is written.
TEST(Host, AnUnlistedPortAddressIsRefusedWithExitCode2) {
  TempDir dir;
  {
    std::ofstream ini("HARDWARE.INI", std::ios::binary);
    ini << "[Config]\r\nIeeePort=CF7\r\n";
  }
  SimRun run = runProgram("rivlane", {"--simulated-drive", "--keys", "X"});
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.err.find("No parallel port at cf7"), std::string::npos) << run.err;
}

// On the full-screen terminal the host's notes that come once the program runs (the port is
// opened at its first access) wait until the terminal is put back: written at once, they landed
// on the screen where the renderer never drew over them.
TEST(Host, OnTheFullScreenTheNotesOfThePortComeAfterTheScreenIsLeft) {
  TempDir dir;
  TerminalSession tty("rivlane", {"--simulated-drive"});
  ASSERT_TRUE(tty.started());
  ASSERT_TRUE(tty.shows("Select function:")) << tty.output();
  tty.type("X");
  const int status = tty.exitStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t left = tty.output().find("\x1b[?1049l");
  const size_t note = tty.output().find("Port access: a simulated cable and 1541");
  ASSERT_NE(left, std::string::npos) << tty.output();
  ASSERT_NE(note, std::string::npos) << tty.output();
  EXPECT_GT(note, left) << tty.output();
}

// In real time, on the real clock: the start-up and the cable probe (about a second and a half).
TEST(Host, TheSimulatedDriveStandsBehindThePortInRealTime) {
  TempDir dir;
  SimRun noCable = runProgram("rivlane", {"--simulated-drive", "--no-cable", "--keys", "X"});
  EXPECT_EQ(noCable.exitCode, 0) << noCable.err;
  EXPECT_NE(noCable.out.find("Looking for Kibra connector. Connector not found !"),
            std::string::npos)
      << noCable.out;
  EXPECT_NE(noCable.err.find("Port access: a simulated cable and 1541"), std::string::npos);
  SimRun plugged = runProgram("rivlane", {"--simulated-drive", "--keys", "X"});
  EXPECT_EQ(plugged.exitCode, 0) << plugged.err;
  EXPECT_NE(plugged.out.find("Looking for Kibra connector. O.K."), std::string::npos)
      << plugged.out;
}

}  // namespace
