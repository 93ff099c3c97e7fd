// How the real-PC host reaches the parallel port's registers: by direct I/O. The process is
// granted the port addresses with ioperm() (root, or the CAP_SYS_RAWIO capability) and reads and
// writes them with in/out instructions, exactly as the program would on DOS; the control
// register reads back the real levels of its lines. A kernel built without ioperm() (ENOSYS) may
// still have /dev/port, read and written at the port's offset: the same levels, at the cost of
// a system call an access. The kernel's parallel-port device
// (/dev/parportN, ppdev) is no way to the lines: the PC driver answers PPRCONTROL from its copy
// of the last value written, so the drive's pulls on CLK and DATA would never be seen.
//
// The port is set up at the first access to one of its registers, and kept for the whole run:
//  - claimed from the kernel: /dev/parportN is opened, PPEXCL and then PPCLAIM, so that the
//    printer driver lp and every other driver keep off it while Rivlane drives its lines. A port
//    that another driver holds is refused (PortRefused, exit 2) with the drivers the kernel lists
//    on it. Where there is no such device (ppdev not loaded) or no permission for it, the port is
//    used unclaimed and start-up says so. The claim makes the kernel write its own control value
//    (0x0C); the value found before is written back at once, so the claim moves no line.
//  - put in a mode whose control lines read back: where the kernel lists an ECR (ECP chips),
//    its mode field (bits 7-5) is set to PS/2 (001; ECR 0x34, no interrupts, no DMA) unless it
//    already is SPP (000) or PS/2. What Rivlane changed is put back at the end of the run, on
//    every way it ends, signals included (exit_signals.h). Without an ECR the mode is the one the
//    BIOS set.
//  - one start-up note names the mode and the claim: "Port mode: PS/2 (ECR 34; it was 74, ECP,
//    and is put back at the end), claimed /dev/parport0".
//
// Timing. A busy-loop iteration of the program (spin, countdown) is one tick(): a read of port
// 0x80 (the unused DMA page register that PCs keep for I/O delays, a 0.5 to 2 us LPC or ISA
// cycle), so that an iteration costs one bus cycle, about 1 us, whatever the speed of the
// processor, as the empty loop did on the ISA-bus PCs the serial bus timing was set for. A
// calibration pass (12000 ticks and a clock read) then takes 6 to 24 ms, so SpeedIndex lands
// between about 40 and 170 (around 80 on most PCs) and TuneStep is 1; on a virtual machine,
// where each port access traps to the hypervisor, it comes out lower.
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

// The system calls behind the access, replaceable by tests. Failing calls return -1 and set
// errno, as the system's do.
struct AccessCalls {
  std::function<int(unsigned long from, unsigned long count, int on)> ioperm;
  std::function<int(const std::string& path)> openDevice;  // read-write; a descriptor or -1
  std::function<int(int fd, unsigned long request, void* argument)> ioctl;
  std::function<void(int fd)> closeDevice;
  std::function<unsigned()> effectiveUid;
  std::function<std::string()> lockdown;  // /sys/kernel/security/lockdown, "" when absent
  std::function<std::vector<std::string>(int number)> portDrivers;  // see port_table.h
  std::function<void(const std::string& line)> note;  // a start-up note (standard error)
  // Plain functions: the exit path calls outb from a signal handler.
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

// Direct I/O when ioperm() is allowed (or /dev/port under devRoot where the kernel has no ioperm),
// with each listed port set up (claimed from its device
// under devRoot, /dev or a test's directory, and its mode set) at its first access; else a
// refusal that names the cause.
AccessChoice choosePortAccess(const std::vector<ListedPort>& ports, const std::string& devRoot,
                              AccessCalls calls);

}  // namespace linuxhost
