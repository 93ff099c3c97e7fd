#include "port_access.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

#include "exit_signals.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define RIVLANE_HAS_PORT_IO 1
#endif

namespace linuxhost {

namespace {

#ifdef RIVLANE_HAS_PORT_IO
uint8_t hardwareIn(uint16_t port) {
  return inb(port);
}
void hardwareOut(uint16_t port, uint8_t value) {
  outb(value, port);
}
int hardwareIoperm(unsigned long from, unsigned long count, int on) {
  return ::ioperm(from, count, on);
}
#else
uint8_t hardwareIn(uint16_t) {
  return 0xFF;
}
void hardwareOut(uint16_t, uint8_t) {}
int hardwareIoperm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
#endif

// A kernel built without ioperm() may still offer /dev/port, whose byte at offset N is I/O port
// N: a system call an access, but the lines' real levels as with direct I/O. Plain functions
// over one descriptor, since the exit path calls them from a signal handler.
int gDevPort = -1;
uint8_t devPortIn(uint16_t port) {
  uint8_t value = 0xFF;
  return pread(gDevPort, &value, 1, port) == 1 ? value : 0xFF;
}
void devPortOut(uint16_t port, uint8_t value) {
  if (pwrite(gDevPort, &value, 1, port) != 1) return;  // a floating bus, as an ungranted port
}

// At least `digits` hexadecimal digits.
std::string hex(unsigned value, int digits = 1) {
  char text[12];
  snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

// Only the registers of the ports the kernel lists (base to base + 2) and the timing port are
// ever touched: an address from the settings file or the command line that is no listed port
// might be a chipset register (0xCF9 resets many PCs), so it is refused before any access.
PortRefused unlistedPort(uint16_t port) {
  return noPortAt(port, "the kernel lists none there (rivlane --list-ports)");
}

// ECR mode field (bits 7-5) and the value that selects PS/2 with no interrupts and no DMA.
constexpr uint8_t kEcrModeShift = 5;
constexpr uint8_t kEcrSpp = 0, kEcrPs2 = 1;
constexpr uint8_t kEcrPs2Value = 0x34;
constexpr const char* kEcrModeNames[8] = {"SPP", "PS/2",   "FIFO", "ECP",
                                          "EPP", "mode 5", "test", "configuration"};

uint8_t ecrMode(uint8_t ecr) {
  return static_cast<uint8_t>(ecr >> kEcrModeShift);
}

bool busy(int error) {
  return error == ENXIO || error == EBUSY;
}

// Why a port could not be claimed (it is used unclaimed then).
std::string unclaimedReason(int error, const std::string& path) {
  if (error == ENOENT || error == ENODEV || error == ENXIO)
    return "there is no " + path + " (the kernel's ppdev module is not loaded)";
  if (error == EACCES || error == EPERM) return "no permission to open " + path;
  return path + ": " + strerror(error);
}

// A port that another driver holds: who may hold it, and what to do.
PortRefused portInUse(const ListedPort& port, const std::string& path,
                      const std::vector<std::string>& drivers) {
  std::string holders;
  for (const std::string& d : drivers) {
    if (d.rfind("rivlane", 0) == 0) continue;
    holders += (holders.empty() ? "" : ", ") + d;
  }
  std::string who =
      holders.empty() ? "another driver holds it" : "the kernel lists " + holders + " on it";
  return {"The parallel port parport" + std::to_string(port.number) + " (" + hex(port.base) +
          ") is in use: " + who +
          ". Rivlane needs it to itself: unload the printer driver (sudo modprobe -r lp), "
          "stop a print service using it (CUPS), or end the other program that has " +
          path + " open (another rivlane?)."};
}

class DirectPortAccess : public PortAccess {
 public:
  DirectPortAccess(AccessCalls calls, std::vector<ListedPort> ports, std::string devRoot)
      : calls_(std::move(calls)), ports_(ports.begin(), ports.end()), devRoot_(std::move(devRoot)) {
    granted_.set(kTimingPort);
    for (Port& p : ports_) grant(p);
  }
  ~DirectPortAccess() override {
    for (Port& p : ports_) giveBack(p);
  }
  uint8_t in(uint16_t port) override { return allowed(port) ? calls_.inb(port) : 0xFF; }
  void out(uint16_t port, uint8_t value) override {
    if (allowed(port)) calls_.outb(port, value);
  }
  void tick() override { calls_.inb(kTimingPort); }

 private:
  struct Port : ListedPort {
    Port(const ListedPort& p) : ListedPort(p) {}  // NOLINT: a listed port becomes one to set up
    bool ecrGranted = false;
    bool setUp = false;
    int fd = -1;  // the claimed device, -1 when unclaimed
    bool ecrChanged = false;
    uint8_t ecrFound = 0;  // put back at the end when changed
  };

  // A listed port's registers (base to base + 2), granted at once where the kernel permits;
  // its ECR is only ever touched here, by the set-up and the end of the run.
  void grant(Port& p) {
    for (unsigned i = 0; i < 3 && p.base + i <= 0xFFFF; ++i) listed_.set(p.base + i);
    if (calls_.ioperm(p.base, 3, 1) == 0) {
      for (unsigned i = 0; i < 3 && p.base + i <= 0xFFFF; ++i) granted_.set(p.base + i);
    }
    if (p.ecr != 0) p.ecrGranted = calls_.ioperm(p.ecr, 1, 1) == 0;
  }

  bool allowed(uint16_t port) {
    if (port == kTimingPort) return true;
    if (!listed_.test(port)) throw unlistedPort(port);
    for (Port& p : ports_) {
      if (port >= p.base && port - p.base < 3 && !p.setUp) setUp(p);
    }
    return granted_.test(port);  // listed, but the kernel refused it: a floating bus
  }

  // Claim and mode, once, at the first access to the port; throws PortRefused when another
  // driver holds it.
  void setUp(Port& p) {
    const bool registers = granted_.test(p.base + 2);
    const std::string path = devRoot_ + "/parport" + std::to_string(p.number);
    std::string claim;
    const uint8_t controlFound = registers ? calls_.inb(p.base + 2) : 0;
    int fd = calls_.openDevice(path);
    int error = errno;
    if (fd >= 0) {
      if (calls_.ioctl(fd, PPEXCL, nullptr) == 0 && calls_.ioctl(fd, PPCLAIM, nullptr) == 0) {
        p.fd = fd;
        // The kernel wrote its own control value when it handed the port over.
        if (registers) calls_.outb(p.base + 2, controlFound);
        claim = "claimed " + path;
      } else {
        error = errno;
        calls_.closeDevice(fd);
        if (busy(error)) throw portInUse(p, path, calls_.portDrivers(p.number));
        claim = "not claimed (" + path + ": " + strerror(error) +
                "), so other drivers are not kept off it";
      }
    } else {
      claim =
          "not claimed: " + unclaimedReason(error, path) + ", so other drivers are not kept off it";
    }
    p.setUp = true;
    if (registers) exitAddPort(p.base, calls_.outb);
    calls_.note("Port mode: " + setMode(p) + ", " + claim);
  }

  // The mode, in words, after it has been set where there is an ECR.
  std::string setMode(Port& p) {
    if (p.ecr == 0) return "as the BIOS set it (the kernel lists no ECR for it)";
    if (!p.ecrGranted) {
      return "as the BIOS set it (its ECR at " + hex(p.ecr) +
             " was not granted, so Rivlane cannot set it)";
    }
    const uint8_t found = calls_.inb(p.ecr);
    const uint8_t mode = ecrMode(found);
    if (mode == kEcrSpp || mode == kEcrPs2)
      return std::string(kEcrModeNames[mode]) + " (ECR " + hex(found, 2) + ")";
    p.ecrFound = found;
    p.ecrChanged = true;
    exitRestoreEcrAtEnd(p.base, p.ecr, found);
    calls_.outb(p.ecr, kEcrPs2Value);
    const uint8_t now = calls_.inb(p.ecr);
    std::string was =
        "it was " + hex(found, 2) + ", " + kEcrModeNames[mode] + ", and is put back at the end";
    if (ecrMode(now) != kEcrPs2) {
      return std::string("unknown: its ECR reads ") + hex(now, 2) + " after PS/2 was set (" + was +
             "); set SPP or PS/2 in the BIOS set-up";
    }
    return "PS/2 (ECR " + hex(now, 2) + "; " + was + ")";
  }

  void giveBack(Port& p) {
    if (!p.setUp) return;
    if (p.ecrChanged) calls_.outb(p.ecr, p.ecrFound);
    exitRemovePort(p.base);
    if (p.fd >= 0) {
      calls_.ioctl(p.fd, PPRELEASE, nullptr);
      calls_.closeDevice(p.fd);
    }
    p.setUp = false;
  }

  AccessCalls calls_;
  std::vector<Port> ports_;
  std::string devRoot_;
  std::bitset<65536> granted_, listed_;
};

}  // namespace

PortRefused noPortAt(uint16_t port, const std::string& where) {
  return {"No parallel port at " + hex(port) + ": " + where +
          ", and Rivlane writes no other address."};
}

AccessCalls AccessCalls::system() {
  AccessCalls calls;
  calls.ioperm = hardwareIoperm;
  calls.openDevice = [](const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  };
  calls.ioctl = [](int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
  };
  calls.closeDevice = [](int fd) { ::close(fd); };
  calls.effectiveUid = [] { return static_cast<unsigned>(::geteuid()); };
  calls.lockdown = [] {
    std::ifstream in("/sys/kernel/security/lockdown");
    std::string line;
    std::getline(in, line);
    return line;
  };
  calls.portDrivers = [](int number) { return linuxhost::portDrivers(number); };
  calls.note = [](const std::string& line) {
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
  };
  calls.inb = hardwareIn;
  calls.outb = hardwareOut;
  return calls;
}

// Why direct I/O was refused, and what to do, in one sentence. The kernel's parallel-port device
// is no way out: it reads the control lines back as last written. A machine without a listed
// port is told so first, whatever else it lacks.
std::string directIoRefusal(int error, const std::vector<ListedPort>& ports,
                            const AccessCalls& calls, const std::string& devPortProblem) {
  if (ports.empty()) {
    return "No parallel port: the kernel lists none (load its driver with sudo modprobe "
           "parport_pc, or the card is not one it recognises); without hardware, rivlane "
           "--simulated-drive runs against a simulated drive.";
  }
  if (error == ENOSYS) {
    return "No direct port I/O: this kernel is built without it (ioperm: ENOSYS), and " +
           devPortProblem + ".";
  }
  if (calls.effectiveUid() != 0) {
    return "No direct port I/O: run rivlane as root (sudo ./rivlane), or allow it once with sudo "
           "setcap cap_sys_rawio,cap_sys_nice,cap_ipc_lock+ep rivlane.";
  }
  const std::string lockdown = calls.lockdown();
  if (lockdown.find("[integrity]") != std::string::npos ||
      lockdown.find("[confidentiality]") != std::string::npos) {
    return "No direct port I/O: the kernel is locked down (" + lockdown +
           ", often by Secure Boot) and refuses it even to root; turn Secure Boot off or boot "
           "with lockdown=none.";
  }
  return "No direct port I/O: the system refuses it even to root (a container or virtual "
         "machine without I/O privileges?); run rivlane on the PC itself.";
}

AccessChoice choosePortAccess(const std::vector<ListedPort>& ports, const std::string& devRoot,
                              AccessCalls calls) {
  AccessChoice choice;
  const int directError = calls.ioperm(kTimingPort, 1, 1) == 0 ? 0 : errno;
  std::string devPortProblem;
  if (directError == ENOSYS && !ports.empty()) {
    const std::string path = devRoot + "/port";
    const int fd = calls.openDevice(path);
    if (fd >= 0) {
      gDevPort = fd;
      // Whoever may open the device may reach every port through it.
      calls.ioperm = [](unsigned long, unsigned long, int) { return 0; };
      calls.inb = devPortIn;
      calls.outb = devPortOut;
      choice.access = std::make_unique<DirectPortAccess>(std::move(calls), ports, devRoot);
      choice.line = "Port access: " + path + " (this kernel has no direct port I/O)";
      return choice;
    }
    devPortProblem = path + " cannot be opened either (" + strerror(errno) + ")";
  }
  if (directError != 0 || ports.empty()) {
    choice.refusal = directIoRefusal(directError, ports, calls, devPortProblem);
    return choice;
  }
  choice.access = std::make_unique<DirectPortAccess>(std::move(calls), ports, devRoot);
  choice.line = "Port access: direct I/O";
  return choice;
}

}  // namespace linuxhost
