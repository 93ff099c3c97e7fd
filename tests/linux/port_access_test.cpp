// Direct I/O and its refusal, the claim of the port from the kernel and its mode (the ECR), with
// the system calls faked.
#include "linux/port_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "link/link.h"
#include "linux/exit_signals.h"

namespace {

using linuxhost::AccessCalls;
using linuxhost::AccessChoice;
using linuxhost::choosePortAccess;
using linuxhost::ListedPort;
using linuxhost::PortRefused;

// Direct port instructions, recorded (plain functions: the access calls them through pointers).
// A register reads what was last written to it (the ECR as a register that keeps its value), or
// gInValue.
std::vector<std::string> gInstructions;
uint8_t gInValue = 0x5A;
std::map<uint16_t, uint8_t> gRegisters;
uint8_t fakeInb(uint16_t port) {
  gInstructions.push_back("in " + std::to_string(port));
  auto r = gRegisters.find(port);
  return r != gRegisters.end() ? r->second : gInValue;
}
void fakeOutb(uint16_t port, uint8_t value) {
  gInstructions.push_back("out " + std::to_string(port) + " " + std::to_string(value));
  if (gRegisters.count(port)) gRegisters[port] = value;
}

// A fake system: which ioperm ranges are allowed, what opening each device gives, which claim
// fails; every call is logged.
struct FakeSystem {
  bool iopermAllowed = false;
  int iopermError = EPERM;
  unsigned euid = 1000;
  std::string lockdown;
  std::vector<uint16_t> iopermRefused;              // single ports refused even when allowed
  std::map<std::string, int> openErrors;            // path -> errno (absent: opens)
  std::map<std::string, int> claimErrors;           // path -> errno of PPCLAIM
  std::map<std::string, int> exclErrors;            // path -> errno of PPEXCL
  std::map<int, std::vector<std::string>> drivers;  // the kernel's devices of parportN
  std::vector<std::string> notes;
  std::map<int, std::string> paths;  // fd -> path
  std::vector<std::string> log;
  uint8_t registerValue = 0xA5;
  int nextFd = 10;

  AccessCalls calls() {
    AccessCalls c;
    c.ioperm = [this](unsigned long from, unsigned long count, int on) {
      log.push_back("ioperm " + std::to_string(from) + " " + std::to_string(count) + " " +
                    std::to_string(on));
      bool refusedHere = false;
      for (uint16_t refused : iopermRefused)
        refusedHere |= refused >= from && refused < from + count;
      if (!iopermAllowed || refusedHere) {
        errno = iopermError;
        return -1;
      }
      return 0;
    };
    c.openDevice = [this](const std::string& path) {
      log.push_back("open " + path);
      auto e = openErrors.find(path);
      if (e != openErrors.end()) {
        errno = e->second;
        return -1;
      }
      paths[nextFd] = path;
      return nextFd++;
    };
    c.ioctl = [this](int fd, unsigned long request, void* argument) {
      const std::string& path = paths[fd];
      std::string name = request == PPEXCL       ? "PPEXCL"
                         : request == PPCLAIM    ? "PPCLAIM"
                         : request == PPRELEASE  ? "PPRELEASE"
                         : request == PPRDATA    ? "PPRDATA"
                         : request == PPRSTATUS  ? "PPRSTATUS"
                         : request == PPRCONTROL ? "PPRCONTROL"
                         : request == PPWDATA    ? "PPWDATA"
                         : request == PPWCONTROL ? "PPWCONTROL"
                                                 : "other";
      if (request == PPWDATA || request == PPWCONTROL) {
        name += " " + std::to_string(*static_cast<unsigned char*>(argument));
      }
      log.push_back(name + " " + path);
      if (request == PPCLAIM || request == PPEXCL) {
        auto& errors = request == PPCLAIM ? claimErrors : exclErrors;
        auto e = errors.find(path);
        if (e != errors.end()) {
          errno = e->second;
          return -1;
        }
      }
      if (request == PPRDATA || request == PPRSTATUS || request == PPRCONTROL) {
        *static_cast<unsigned char*>(argument) = registerValue;
      }
      return 0;
    };
    c.closeDevice = [this](int fd) { log.push_back("close " + paths[fd]); };
    c.effectiveUid = [this] { return euid; };
    c.lockdown = [this] { return lockdown; };
    c.portDrivers = [this](int number) { return drivers[number]; };
    c.note = [this](const std::string& line) { notes.push_back(line); };
    c.inb = fakeInb;
    c.outb = fakeOutb;
    return c;
  }
};

const std::vector<ListedPort> kTwoPorts = {{0, 0x378}, {1, 0x278}};

const char kGenericRefusal[] =
    "No direct port I/O: run rivlane as root (sudo ./rivlane), or allow it once with sudo setcap "
    "cap_sys_rawio,cap_sys_nice,cap_ipc_lock+ep rivlane.";
const char kNoPortRefusal[] =
    "No parallel port: the kernel lists none (load its driver with sudo modprobe parport_pc, or "
    "the card is not one it recognises); without hardware, rivlane --simulated-drive runs against "
    "a simulated drive.";

TEST(PortAccessChoice, DirectIoWhenIopermIsAllowed) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/fake/dev", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(choice.line, "Port access: direct I/O");
  EXPECT_TRUE(choice.notes.empty());
  // The timing port, then base..base+2 of each listed port; no device is opened.
  EXPECT_EQ(sys.log,
            (std::vector<std::string>{"ioperm 128 1 1", "ioperm 888 3 1", "ioperm 632 3 1"}));
}

TEST(PortAccessChoice, DirectIoReadsAndWritesThePortsThemselves) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  sys.iopermRefused = {0x278};
  AccessChoice choice = choosePortAccess(kTwoPorts, "/fake/dev", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(choice.access->in(0x37A), 0x5A);  // the first access claims the port (below)
  sys.log.clear();
  gInstructions.clear();
  gInValue = 0x5A;

  EXPECT_EQ(choice.access->in(0x37A), 0x5A);
  choice.access->out(0x378, 0x01);
  choice.access->tick();
  EXPECT_TRUE(sys.log.empty()) << "granted at the choice, claimed at the first access";
  EXPECT_EQ(gInstructions, (std::vector<std::string>{"in 890", "out 888 1", "in 128"}));
  // A listed port the kernel refused reads as a floating bus and takes no writes.
  gInstructions.clear();
  EXPECT_EQ(choice.access->in(0x27A), 0xFF);
  choice.access->out(0x27A, 0x04);
  EXPECT_TRUE(gInstructions.empty());
}

// An address that is no listed port (IeeePort=CF7 would put the control register on 0xCF9, the
// reset register of many chipsets) is refused before anything is read or written there.
TEST(PortAccessChoice, DirectIoNeverTouchesAnUnlistedAddress) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/fake/dev", sys.calls());
  ASSERT_TRUE(choice.access);
  sys.log.clear();
  gInstructions.clear();
  for (uint16_t address : {uint16_t{0xCF9}, uint16_t{0x3BC}, uint16_t{0x37B}}) {
    try {
      choice.access->out(address, 0x06);
      ADD_FAILURE() << "wrote " << address;
    } catch (const PortRefused& refused) {
      EXPECT_NE(refused.message.find("--list-ports"), std::string::npos);
    }
    EXPECT_THROW(choice.access->in(address), PortRefused);
  }
  EXPECT_TRUE(sys.log.empty()) << "no ioperm for them";
  EXPECT_TRUE(gInstructions.empty()) << "no in or out";
}

// The port is claimed from the kernel at its first access and kept for the run: exclusive
// first, then the claim; the control value the kernel writes when it hands the port over is
// replaced by the one found before, so that the claim moves no line.
TEST(PortClaim, ThePortIsClaimedAtItsFirstAccessAndKeptForTheRun) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/d", sys.calls());
  ASSERT_TRUE(choice.access);
  sys.log.clear();
  gInstructions.clear();
  gInValue = 0x04;

  choice.access->out(0x378, 0x00);
  EXPECT_EQ(sys.log, (std::vector<std::string>{"open /d/parport0", "PPEXCL /d/parport0",
                                               "PPCLAIM /d/parport0"}));
  EXPECT_EQ(gInstructions, (std::vector<std::string>{"in 890", "out 890 4", "out 888 0"}));
  EXPECT_EQ(sys.notes, (std::vector<std::string>{
                           "Port mode: as the BIOS set it (the kernel lists no ECR for it), "
                           "claimed /d/parport0"}));
  sys.log.clear();
  choice.access->in(0x379);
  choice.access->out(0x37A, 0x04);
  EXPECT_TRUE(sys.log.empty()) << "claimed once";
  EXPECT_EQ(sys.notes.size(), 1u) << "the mode is said once";

  choice.access.reset();
  EXPECT_EQ(sys.log, (std::vector<std::string>{"PPRELEASE /d/parport0", "close /d/parport0"}))
      << "only the port in use was claimed";
}

// Another driver holds the port: refused with who may hold it (the kernel's list of drivers on
// it) and what to do; the host ends the run with exit code 2.
TEST(PortClaim, APortInUseIsRefusedNamingWhoMayHoldIt) {
  struct Case {
    const char* what;
    std::map<std::string, int> excl, claim;
    std::vector<std::string> drivers;
    const char* names;
  } cases[] = {
      {"PPEXCL busy", {{"/d/parport0", EBUSY}}, {}, {"lp"}, "the kernel lists lp on it"},
      {"PPCLAIM refused", {}, {{"/d/parport0", ENXIO}}, {"lp", "ppdev0"}, "lp, ppdev0"},
      {"nobody listed", {}, {{"/d/parport0", EBUSY}}, {}, "another driver holds it"},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.iopermAllowed = true;
    sys.exclErrors = c.excl;
    sys.claimErrors = c.claim;
    sys.drivers[0] = c.drivers;
    AccessChoice choice = choosePortAccess(kTwoPorts, "/d", sys.calls());
    ASSERT_TRUE(choice.access);
    gInstructions.clear();
    try {
      choice.access->out(0x37A, 0x00);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const PortRefused& refused) {
      EXPECT_NE(refused.message.find("parport0 (378) is in use"), std::string::npos)
          << refused.message;
      EXPECT_NE(refused.message.find(c.names), std::string::npos) << refused.message;
      EXPECT_NE(refused.message.find("sudo modprobe -r lp"), std::string::npos);
      EXPECT_EQ(refused.message.find("ppdev module"), std::string::npos);
    }
    EXPECT_NE(std::find(sys.log.begin(), sys.log.end(), "close /d/parport0"), sys.log.end())
        << c.what;
    for (const std::string& i : gInstructions) EXPECT_EQ(i.rfind("out", 0), std::string::npos) << i;
    EXPECT_TRUE(sys.notes.empty()) << c.what;
  }
}

// An ECP port is put in PS/2 mode (ECR 0x34) and given its mode back at the end; the only
// registers written are the port's own and its listed ECR.
TEST(PortClaim, TheEcrIsSetToPs2AndPutBackAtTheEnd) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  ListedPort ecp{0, 0x378, 0x77A, "PCSPP,TRISTATE,COMPAT,EPP,ECP"};
  AccessChoice choice = choosePortAccess({ecp}, "/d", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(sys.log,
            (std::vector<std::string>{"ioperm 128 1 1", "ioperm 888 3 1", "ioperm 1914 1 1"}));
  gInstructions.clear();
  gRegisters = {{0x77A, 0x74}, {0x37A, 0x04}};  // ECP mode (011) as the BIOS left it

  choice.access->in(0x379);
  EXPECT_EQ(gRegisters[0x77A], 0x34);
  ASSERT_EQ(sys.notes.size(), 1u);
  EXPECT_EQ(sys.notes[0],
            "Port mode: PS/2 (ECR 34; it was 74, ECP, and is put back at the end), claimed "
            "/d/parport0");
  choice.access.reset();
  EXPECT_EQ(gRegisters[0x77A], 0x74);
  for (const std::string& i : gInstructions) {
    if (i.rfind("out ", 0) != 0) continue;
    const int port = std::stoi(i.substr(4));
    EXPECT_TRUE(port == 0x77A || (port >= 0x378 && port <= 0x37A)) << i;
  }
  gRegisters.clear();
}

TEST(PortClaim, AnEcrInSppOrPs2ModeIsLeftAlone) {
  for (uint8_t found : {uint8_t{0x15}, uint8_t{0x35}}) {
    FakeSystem sys;
    sys.iopermAllowed = true;
    AccessChoice choice = choosePortAccess({{0, 0x378, 0x77A, "PCSPP,ECP"}}, "/d", sys.calls());
    gRegisters = {{0x77A, found}};
    gInstructions.clear();
    choice.access->in(0x379);
    choice.access.reset();
    EXPECT_EQ(
        std::count(gInstructions.begin(), gInstructions.end(), "out 1914 " + std::to_string(found)),
        0);
    ASSERT_EQ(sys.notes.size(), 1u);
    EXPECT_EQ(sys.notes[0].rfind(
                  found == 0x15 ? "Port mode: SPP (ECR 15)" : "Port mode: PS/2 (ECR 35)", 0),
              0u)
        << sys.notes[0];
    gRegisters.clear();
  }
}

// Where there is no device to claim, the port is used unclaimed, start-up says so, and the ECR
// is set and put back by Rivlane itself, also on the signal path (once).
TEST(PortClaim, WithoutAClaimTheEcrIsStillSetAndPutBackOnEveryExit) {
  struct Case {
    int openError;
    const char* says;
  } cases[] = {
      {ENOENT, "not claimed: there is no /d/parport0 (the kernel's ppdev module is not loaded)"},
      {EACCES, "not claimed: no permission to open /d/parport0"},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.iopermAllowed = true;
    sys.openErrors = {{"/d/parport0", c.openError}};
    AccessChoice choice = choosePortAccess({{0, 0x378, 0x77A, "PCSPP,ECP"}}, "/d", sys.calls());
    gRegisters = {{0x77A, 0x94}};  // EPP mode
    choice.access->in(0x379);
    ASSERT_EQ(sys.notes.size(), 1u);
    EXPECT_NE(sys.notes[0].find("PS/2 (ECR 34; it was 94, EPP"), std::string::npos) << sys.notes[0];
    EXPECT_NE(sys.notes[0].find(c.says), std::string::npos) << sys.notes[0];
    EXPECT_EQ(sys.notes[0].find("data path"), std::string::npos);
    // The signal path puts it back, once; the end of the run then has nothing left to do.
    linuxhost::restorePortModesForExit();
    EXPECT_EQ(gRegisters[0x77A], 0x94);
    gRegisters[0x77A] = 0x34;
    linuxhost::restorePortModesForExit();
    EXPECT_EQ(gRegisters[0x77A], 0x34) << "once";
    choice.access.reset();
    EXPECT_EQ(gRegisters[0x77A], 0x94) << "and by the end of the run";
    gRegisters.clear();
  }
}

// The lines of the program's port are released on the way out, through what the claim
// registered: ATN first, then all four (RESET too), and the drive reset when asked.
TEST(PortClaim, TheExitPathReleasesTheProgramsPort) {
  FakeSystem sys;
  sys.iopermAllowed = true;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/d", sys.calls());
  const uint16_t savedPort = LptPort;
  const uint8_t savedShadow = ControlShadow;
  setLptPort(0x278);
  ControlShadow = 0x0B;  // ATN, CLK and DATA pulled
  gInstructions.clear();
  linuxhost::releaseBusForExit(false);
  EXPECT_TRUE(gInstructions.empty()) << "LPT2 was never set up";
  choice.access->in(0x279);
  gInstructions.clear();
  linuxhost::releaseBusForExit(false);
  EXPECT_EQ(gInstructions, (std::vector<std::string>{"out 634 10", "out 634 4"}));
  ControlShadow = 0x06;
  gInstructions.clear();
  linuxhost::releaseBusForExit(true);
  EXPECT_EQ(gInstructions, (std::vector<std::string>{"out 634 0", "out 634 4"}));
  choice.access.reset();
  gInstructions.clear();
  linuxhost::releaseBusForExit(true);
  EXPECT_TRUE(gInstructions.empty()) << "given back";
  setLptPort(savedPort);
  ControlShadow = savedShadow;
}

// The real cause of a refused direct I/O, from errno and the system, never a suggestion that the
// kernel's device would do (it reads the control lines back as written).
TEST(PortAccessChoice, TheRefusalNamesTheCause) {
  struct Case {
    const char* what;
    int error;
    unsigned euid;
    std::string lockdown;
    const char* says;
  } cases[] = {
      {"not root", EPERM, 1000, "", "run rivlane as root"},
      {"a kernel without port I/O", ENOSYS, 0, "",
       "built without it (ioperm: ENOSYS), and /d/port cannot be opened either"},
      {"lockdown refuses root", EPERM, 0, "none [integrity] confidentiality", "locked down"},
      {"root, no lockdown", EPERM, 0, "[none] integrity confidentiality", "even to root"},
      {"root, no lockdown file", EPERM, 0, "", "even to root"},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.iopermError = c.error;
    sys.euid = c.euid;
    sys.lockdown = c.lockdown;
    sys.openErrors = {{"/d/parport0", ENOENT}, {"/d/port", ENOENT}};
    AccessChoice choice = choosePortAccess({{0, 0x378}}, "/d", sys.calls());
    EXPECT_FALSE(choice.access) << c.what;
    EXPECT_NE(choice.refusal.find(c.says), std::string::npos) << c.what << ": " << choice.refusal;
    EXPECT_EQ(choice.refusal.find("ppdev"), std::string::npos) << c.what;
  }
}

TEST(PortAccessChoice, RefusedWhenNeitherWayIsAllowed) {
  struct Case {
    const char* what;
    std::vector<ListedPort> ports;
    std::map<std::string, int> openErrors;
    std::map<std::string, int> claimErrors;
    std::string refusal;
  } cases[] = {
      {"no port listed", {}, {}, {}, kNoPortRefusal},
      {"no permission on the device", {{0, 0x378}}, {{"/d/parport0", EACCES}}, {}, kGenericRefusal},
      {"no device node (ppdev not loaded)",
       {{0, 0x378}},
       {{"/d/parport0", ENOENT}},
       {},
       kGenericRefusal},
      {"the kernel's device is no way to the lines",
       kTwoPorts,
       {{"/d/parport1", EACCES}},
       {},
       kGenericRefusal},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.openErrors = c.openErrors;
    sys.claimErrors = c.claimErrors;
    AccessChoice choice = choosePortAccess(c.ports, "/d", sys.calls());
    EXPECT_FALSE(choice.access) << c.what;
    EXPECT_EQ(choice.refusal, c.refusal) << c.what;
  }
}

// A kernel without ioperm() but with /dev/port: the ports are reached at their offsets in it (a
// file of 64 KiB stands in for the device), and an unlisted address is still refused unwritten.
TEST(PortAccessChoice, WithoutIopermThePortsGoThroughDevPort) {
  TempDir dir;
  writeWholeFile("port", std::string(65536, '\0'));
  gInstructions.clear();
  FakeSystem sys;
  sys.iopermError = ENOSYS;
  sys.euid = 0;
  sys.openErrors = {{"/d/parport0", ENOENT}};
  AccessCalls calls = sys.calls();
  const auto fake = calls.openDevice;
  calls.openDevice = [fake](const std::string& path) {
    return path == "/d/port" ? ::open("port", O_RDWR) : fake(path);
  };
  AccessChoice choice = choosePortAccess({{0, 0x378}}, "/d", calls);
  ASSERT_TRUE(choice.access) << choice.refusal;
  EXPECT_EQ(choice.line, "Port access: /d/port (this kernel has no direct port I/O)");
  choice.access->out(0x37A, 0x2B);
  choice.access->out(0x378, 0x01);
  EXPECT_EQ(choice.access->in(0x37A), 0x2B);
  EXPECT_THROW(choice.access->out(0xCF9, 0x06), PortRefused);
  choice.access.reset();
  const std::string space = readWholeFile("port");
  EXPECT_EQ(space[0x37A], 0x2B);
  EXPECT_EQ(space[0x378], 0x01);
  EXPECT_EQ(space[0xCF9], 0);
  EXPECT_TRUE(gInstructions.empty()) << "no port instruction beside the device";
}

}  // namespace
