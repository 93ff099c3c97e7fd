#include "port_access.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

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

std::string hex(unsigned value) {
  char text[8];
  snprintf(text, sizeof text, "%x", value);
  return text;
}

// Only the registers of the ports the kernel lists (base to base + 2) and the timing port are
// ever touched: an address from the settings file or the command line that is no listed port
// might be a chipset register (0xCF9 resets many PCs), so it is refused before any access.
PortRefused unlistedPort(uint16_t port) {
  return noPortAt(port, "the kernel lists none there (rivlane --list-ports)");
}

class DirectPortAccess : public PortAccess {
 public:
  explicit DirectPortAccess(AccessCalls calls) : calls_(std::move(calls)) {
    granted_.set(kTimingPort);
  }
  uint8_t in(uint16_t port) override { return allowed(port) ? calls_.inb(port) : 0xFF; }
  void out(uint16_t port, uint8_t value) override {
    if (allowed(port)) calls_.outb(port, value);
  }
  void tick() override { calls_.inb(kTimingPort); }
  // A listed port's registers; granted at once where the kernel permits.
  void grant(uint16_t from, unsigned count) {
    for (unsigned i = 0; i < count && from + i <= 0xFFFF; ++i) listed_.set(from + i);
    if (calls_.ioperm(from, count, 1) != 0) return;
    for (unsigned i = 0; i < count && from + i <= 0xFFFF; ++i) granted_.set(from + i);
  }

 private:
  bool allowed(uint16_t port) {
    if (granted_.test(port)) return true;
    if (!listed_.test(port)) throw unlistedPort(port);
    return false;  // listed, but the kernel refused it: a floating bus
  }
  AccessCalls calls_;
  std::bitset<65536> granted_, listed_;
};

struct ClaimedPort {
  ListedPort port;
  std::string path;
  int fd;
};

// Register offsets 0 (data), 1 (status) and 2 (control) of each claimed port map to ioctls;
// addresses of no claimed port read as a floating bus and take no writes.
class KernelDeviceAccess : public PortAccess {
 public:
  KernelDeviceAccess(AccessCalls calls, std::vector<ClaimedPort> claimed)
      : calls_(std::move(calls)), claimed_(std::move(claimed)), current_(&claimed_.front()) {}
  ~KernelDeviceAccess() override {
    for (ClaimedPort& c : claimed_) {
      calls_.ioctl(c.fd, PPRELEASE, nullptr);
      calls_.closeDevice(c.fd);
    }
  }
  uint8_t in(uint16_t port) override {
    static constexpr unsigned long kRead[3] = {PPRDATA, PPRSTATUS, PPRCONTROL};
    ClaimedPort* c = find(port);
    unsigned char value = 0xFF;
    if (c && calls_.ioctl(c->fd, kRead[port - c->port.base], &value) != 0) value = 0xFF;
    return value;
  }
  void out(uint16_t port, uint8_t value) override {
    static constexpr unsigned long kWrite[3] = {PPWDATA, 0, PPWCONTROL};
    ClaimedPort* c = find(port);
    if (!c || kWrite[port - c->port.base] == 0) return;  // the status register takes no writes
    unsigned char byte = value;
    calls_.ioctl(c->fd, kWrite[port - c->port.base], &byte);
  }
  void tick() override {
    unsigned char value;
    calls_.ioctl(current_->fd, PPRSTATUS, &value);
  }

 private:
  ClaimedPort* find(uint16_t port) {
    if (owns(*current_, port)) return current_;
    for (ClaimedPort& c : claimed_) {
      if (owns(c, port)) return current_ = &c;
    }
    return nullptr;
  }
  static bool owns(const ClaimedPort& c, uint16_t port) {
    return port >= c.port.base && port - c.port.base < 3;
  }
  AccessCalls calls_;
  std::vector<ClaimedPort> claimed_;
  ClaimedPort* current_;
};

bool busy(int error) {
  return error == ENXIO || error == EBUSY;
}

std::string reason(int error) {
  if (busy(error)) return "in use by another driver";
  if (error == EACCES || error == EPERM) return "no permission";
  if (error == ENOENT || error == ENODEV) return "no such device (is ppdev loaded?)";
  return std::string("error ") + std::to_string(error);
}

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
  calls.inb = hardwareIn;
  calls.outb = hardwareOut;
  return calls;
}

// Why direct I/O was refused, and what to do, in one sentence. The kernel's parallel-port device
// is no way out: it reads the control lines back as last written.
std::string directIoRefusal(int error, const std::vector<ListedPort>& ports,
                            const AccessCalls& calls) {
  if (ports.empty()) {
    return "No parallel port: the kernel lists none (load its driver with sudo modprobe "
           "parport_pc, or the card is not one it recognises); without hardware, rivlane "
           "--simulated-drive runs against a simulated drive.";
  }
  if (error == ENOSYS) {
    return "No direct port I/O: this kernel is built without it (ioperm: ENOSYS).";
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
  if (directError == 0) {
    auto direct = std::make_unique<DirectPortAccess>(calls);
    for (const ListedPort& p : ports) direct->grant(p.base, 3);
    choice.access = std::move(direct);
    choice.line = "Port access: direct I/O";
    return choice;
  }

  std::vector<ClaimedPort> claimed;
  std::vector<std::string> failures;
  std::string busyDevice;
  for (const ListedPort& p : ports) {
    std::string path = devRoot + "/parport" + std::to_string(p.number);
    int fd = calls.openDevice(path);
    int error = errno;
    if (fd >= 0) {
      if (calls.ioctl(fd, PPEXCL, nullptr) == 0 && calls.ioctl(fd, PPCLAIM, nullptr) == 0) {
        claimed.push_back({p, path, fd});
        continue;
      }
      error = errno;
      calls.closeDevice(fd);
    }
    if (busy(error) && busyDevice.empty()) busyDevice = path;
    failures.push_back(path + " (" + hex(p.base) + "): " + reason(error));
  }

  if (claimed.empty()) {
    choice.refusal = busyDevice.empty()
                         ? directIoRefusal(directError, ports, calls)
                         : "No access to the parallel port: " + busyDevice +
                               " is in use by another driver; unload it (sudo modprobe -r lp) "
                               "or run rivlane as root.";
    return choice;
  }

  choice.line = "Port access: ";
  for (size_t i = 0; i < claimed.size(); ++i) {
    choice.line += (i ? ", " : "") + claimed[i].path + " (" + hex(claimed[i].port.base) + ")";
  }
  for (const std::string& f : failures) choice.notes.push_back("Not usable: " + f);
  choice.notes.push_back(
      "Note: the PC parallel-port driver reads the control lines back as last written, not as "
      "the drive pulls them; if the drive is not found, run rivlane as root for direct I/O.");
  choice.access = std::make_unique<KernelDeviceAccess>(std::move(calls), std::move(claimed));
  return choice;
}

}  // namespace linuxhost
