// `rivlane --line-test`: each line of the cable pulled and released by hand, and what came back,
// in words. It runs through the same port access as the program (PortAccess: direct I/O with
// the claimed port, or the simulated drive), on the registers of one port:
//
//  1. the loop-back: data bit 0 (DB-25 pin 2) must come back on status bit 3 (pin 15) as 0, 1, 0;
//  2. RESET pulled for 100 ms and released; a 1541 then holds DATA (and CLK) for about a second
//     while it starts up. What was seen is reported, not judged, and the test waits (at most
//     3 s) until the drive lets go;
//  3. CLK and DATA, released by the PC, must read released (control bits 1 and 3 read 0);
//  4. CLK and DATA, each pulled by the PC, must read pulled, and released again, released;
//  5. ATN (with CLK, as the program addresses the drive) pulled: the drive must answer by pulling
//     DATA within 10 ms; ATN and CLK released: the drive must let DATA go within 100 ms.
//
// A failed check says what it means: no cable or the wrong one (loop-back), the drive off or not
// connected, a stuck drive or a short, a port that does not read its control pins back (set SPP
// or PS/2 in the BIOS set-up), or a port whose control pins are push-pull and drive the lines
// high, so that the drive's pulls are never seen (such a port must not be wired to the bus
// without open-collector drivers). All lines are released at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port_access.h"

namespace linuxhost {

struct LineTestClock {
  std::function<double()> seconds;           // a monotonic clock
  std::function<void(unsigned ms)> sleepMs;  // waits at least ms
  static LineTestClock real();
};

struct LineTestResult {
  int checks = 0;
  int failed = 0;
  std::string report;  // lines ended by '\n'
  int exitCode() const { return failed == 0 ? 0 : 1; }
};

LineTestResult runLineTest(PortAccess& ports, uint16_t base, const LineTestClock& clock);

}  // namespace linuxhost
