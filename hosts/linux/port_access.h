// How the real-PC host reaches the parallel port's registers, chosen once at start-up:
//
//  - direct I/O: the process is granted the port addresses with ioperm() (root, or the
//    CAP_SYS_RAWIO capability) and reads and writes them with in/out instructions, exactly as the
//    program would on DOS; the control register reads back the real levels of its lines;
//  - the kernel's parallel-port device /dev/parportN (ppdev; members of the lp group): the port
//    is claimed for sole use (PPEXCL, then PPCLAIM) and each register access is one ioctl. The
//    PC parallel-port driver (parport_pc) answers PPRCONTROL from its copy of the last value
//    written, not from the port, so on that driver the drive's pulls on CLK and DATA cannot be
//    seen this way; start-up says so.
//
// Timing. A busy-loop iteration of the program (spin, countdown) is one tick(): a read of a
// harmless I/O port, so that an iteration costs one bus cycle, about 1 us, whatever the speed of
// the processor, as the empty loop did on the ISA-bus PCs the serial bus timing was set for.
// Direct I/O reads port 0x80 (the unused DMA page register that PCs keep for I/O delays, a
// 0.5 to 2 us LPC or ISA cycle); the kernel device reads the status register of the port last
// used (PPRSTATUS, an ioctl and an in instruction, 1 to 2 us). A calibration pass (12000 ticks
// and a clock read) then takes 6 to 24 ms, so SpeedIndex lands between about 40 and 170
// (around 80 on most PCs) and TuneStep is 1; on a virtual machine, where each port access traps
// to the hypervisor, it comes out lower.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port_table.h"

namespace linuxhost {

// An access to an address that is no parallel port the kernel lists (the timing port aside):
// thrown before anything is read or written there. The host ends the run with exit code 2; the
// program's frames hold no resources of their own.
struct PortRefused {
  std::string message;
};

// The refusal of `port`, where `where` says which ports there are.
PortRefused noPortAt(uint16_t port, const std::string& where);

class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual uint8_t in(uint16_t port) = 0;
  virtual void out(uint16_t port, uint8_t value) = 0;
  // One busy-loop iteration of fixed cost (see above).
  virtual void tick() = 0;
};

// The system calls behind the two ways, replaceable by tests. Failing calls return -1 and set
// errno, as the system's do.
struct AccessCalls {
  std::function<int(unsigned long from, unsigned long count, int on)> ioperm;
  std::function<int(const std::string& path)> openDevice;  // read-write; a descriptor or -1
  std::function<int(int fd, unsigned long request, void* argument)> ioctl;
  std::function<void(int fd)> closeDevice;
  std::function<unsigned()> effectiveUid;
  std::function<std::string()> lockdown;  // /sys/kernel/security/lockdown, "" when absent
  uint8_t (*inb)(uint16_t port);
  void (*outb)(uint16_t port, uint8_t value);

  static AccessCalls system();
};

// The port whose read is the direct I/O tick.
constexpr uint16_t kTimingPort = 0x80;

struct AccessChoice {
  std::unique_ptr<PortAccess> access;  // empty when neither way is allowed
  std::string line;                    // "Port access: ..." for the start-up notes
  std::vector<std::string> notes;      // further start-up notes (ports that could not be used)
  std::string refusal;                 // what to do, when access is empty
};

// Direct I/O when ioperm() is allowed; else the kernel devices of the listed ports that can be
// opened and claimed (devRoot is /dev, or a test's directory); else a refusal that says what to
// do.
AccessChoice choosePortAccess(const std::vector<ListedPort>& ports, const std::string& devRoot,
                              AccessCalls calls);

}  // namespace linuxhost
