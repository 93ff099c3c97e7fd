// The choice between direct I/O and the kernel's parallel-port devices, the refusal when neither
// is allowed, and what each way does with the port's registers, with the system calls faked.
#include "linux/port_access.h"

#include <gtest/gtest.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

using linuxhost::AccessCalls;
using linuxhost::AccessChoice;
using linuxhost::choosePortAccess;
using linuxhost::ListedPort;
using linuxhost::PortRefused;

// Direct port instructions, recorded (plain functions: the access calls them through pointers).
std::vector<std::string> gInstructions;
uint8_t gInValue = 0x5A;
uint8_t fakeInb(uint16_t port) {
  gInstructions.push_back("in " + std::to_string(port));
  return gInValue;
}
void fakeOutb(uint16_t port, uint8_t value) {
  gInstructions.push_back("out " + std::to_string(port) + " " + std::to_string(value));
}

// A fake system: which ioperm ranges are allowed, what opening each device gives, which claim
// fails; every call is logged.
struct FakeSystem {
  bool iopermAllowed = false;
  int iopermError = EPERM;
  unsigned euid = 1000;
  std::string lockdown;
  std::vector<uint16_t> iopermRefused;     // single ports refused even when allowed
  std::map<std::string, int> openErrors;   // path -> errno (absent: opens)
  std::map<std::string, int> claimErrors;  // path -> errno of PPCLAIM
  std::map<int, std::string> paths;        // fd -> path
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
      if (request == PPCLAIM) {
        auto e = claimErrors.find(path);
        if (e != claimErrors.end()) {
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
  sys.log.clear();
  gInstructions.clear();
  gInValue = 0x5A;

  EXPECT_EQ(choice.access->in(0x37A), 0x5A);
  choice.access->out(0x378, 0x01);
  choice.access->tick();
  // A listed port the kernel refused reads as a floating bus and takes no writes.
  EXPECT_EQ(choice.access->in(0x27A), 0xFF);
  choice.access->out(0x27A, 0x04);
  EXPECT_TRUE(sys.log.empty()) << "the listed ports were granted at the choice";
  EXPECT_EQ(gInstructions, (std::vector<std::string>{"in 890", "out 888 1", "in 128"}));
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

TEST(PortAccessChoice, KernelDeviceWhenIopermIsRefused) {
  FakeSystem sys;
  AccessChoice choice = choosePortAccess({{0, 0x378}}, "/fake/dev", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(choice.line, "Port access: /fake/dev/parport0 (378)");
  // Exclusive access is asked for before the claim, as the driver requires.
  EXPECT_EQ(sys.log,
            (std::vector<std::string>{"ioperm 128 1 1", "open /fake/dev/parport0",
                                      "PPEXCL /fake/dev/parport0", "PPCLAIM /fake/dev/parport0"}));
  ASSERT_FALSE(choice.notes.empty());
  EXPECT_NE(choice.notes.back().find("run rivlane as root for direct I/O"), std::string::npos);
}

TEST(PortAccessChoice, KernelDeviceMapsTheRegistersToIoctls) {
  FakeSystem sys;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/d", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(choice.line, "Port access: /d/parport0 (378), /d/parport1 (278)");
  sys.log.clear();
  sys.registerValue = 0x0C;

  EXPECT_EQ(choice.access->in(0x378), 0x0C);
  EXPECT_EQ(choice.access->in(0x379), 0x0C);
  EXPECT_EQ(choice.access->in(0x37A), 0x0C);
  choice.access->out(0x378, 0x01);
  choice.access->out(0x379, 0x77);  // the status register takes no writes
  choice.access->out(0x37A, 0x04);
  choice.access->tick();  // the status register of the port last used
  choice.access->out(0x27A, 0x0B);
  choice.access->tick();
  EXPECT_EQ(choice.access->in(0x3BC), 0xFF);  // no such port: floating, no ioctl
  choice.access->out(0x37B, 0x01);
  EXPECT_EQ(sys.log,
            (std::vector<std::string>{"PPRDATA /d/parport0", "PPRSTATUS /d/parport0",
                                      "PPRCONTROL /d/parport0", "PPWDATA 1 /d/parport0",
                                      "PPWCONTROL 4 /d/parport0", "PPRSTATUS /d/parport0",
                                      "PPWCONTROL 11 /d/parport1", "PPRSTATUS /d/parport1"}));

  sys.log.clear();
  choice.access.reset();
  EXPECT_EQ(sys.log, (std::vector<std::string>{"PPRELEASE /d/parport0", "close /d/parport0",
                                               "PPRELEASE /d/parport1", "close /d/parport1"}));
}

TEST(PortAccessChoice, PortsThatCannotBeClaimedAreNamed) {
  FakeSystem sys;
  sys.claimErrors["/d/parport0"] = ENXIO;
  AccessChoice choice = choosePortAccess(kTwoPorts, "/d", sys.calls());
  ASSERT_TRUE(choice.access);
  EXPECT_EQ(choice.line, "Port access: /d/parport1 (278)");
  ASSERT_GE(choice.notes.size(), 2u);
  EXPECT_EQ(choice.notes[0], "Not usable: /d/parport0 (378): in use by another driver");
  EXPECT_NE(std::find(sys.log.begin(), sys.log.end(), "close /d/parport0"), sys.log.end())
      << "the device that could not be claimed is closed";
  EXPECT_EQ(choice.access->in(0x378), 0xFF);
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
      {"a kernel without port I/O", ENOSYS, 0, "", "built without it (ioperm: ENOSYS)"},
      {"lockdown refuses root", EPERM, 0, "none [integrity] confidentiality", "locked down"},
      {"root, no lockdown", EPERM, 0, "[none] integrity confidentiality", "even to root"},
      {"root, no lockdown file", EPERM, 0, "", "even to root"},
  };
  for (const Case& c : cases) {
    FakeSystem sys;
    sys.iopermError = c.error;
    sys.euid = c.euid;
    sys.lockdown = c.lockdown;
    sys.openErrors = {{"/d/parport0", ENOENT}};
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
      {"held by the printer driver",
       kTwoPorts,
       {{"/d/parport1", EACCES}},
       {{"/d/parport0", ENXIO}},
       "No access to the parallel port: /d/parport0 is in use by another driver; unload it (sudo "
       "modprobe -r lp) or run rivlane as root."},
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

}  // namespace
