// The platform of a real Linux PC: the parallel port through PortAccess (direct I/O or the
// kernel's device), "interrupts disabled" as a real-time section (Realtime), the BIOS port
// table from the kernel's listing, the local time, sleeps on the monotonic clock, the speaker,
// and the console, keyboard and screen memory through the shared console front ends.
//
// Busy loops are port reads: spin(n) and countdown(n) are n ticks of the port access, a read of
// a harmless port that costs about 1 us on any CPU (port_access.h gives the resulting range of
// SpeedIndex), and the bounded polls are the plain loops of their contract as long as they are
// short. A poll that goes on waits for the drive, not for a bit: it lets the processor go (see
// PortLoops).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "console/console.h"
#include "console/files.h"
#include "port_access.h"
#include "realtime.h"
#include "shell/platform.h"
#include "speaker.h"

namespace linuxhost {

// Thrown by readKey when the keyboard input has ended; the host ends the program with exit code
// 3. It passes through the program's frames, which hold no resources of their own.
struct InputEnded {};

// How a poll that goes on waits: the clock, a sleep, and the timed section given back for a wait
// too long to hold it and taken again before the poll returns.
class Patience {
 public:
  virtual ~Patience() = default;
  virtual uint64_t nowNs() = 0;
  virtual void sleepNs(uint64_t ns) = 0;
  virtual void longWait(bool begins) = 0;
};

// The busy loops and bounded polls over one port access.
//
// Every bit and every sample of the bus is over within kSpinNs, and the polls that time them
// (an EOI, the bits of a byte, the fast transfer's states) spin as their contract says. A poll
// that has spun kSpinNs without the line changing waits for the drive: a listener or talker that
// is busy with a command, the drive reading a sector for the fast loader. Spinning on through
// those under real-time scheduling would take the processor for seconds (a format takes the
// drive 75 s), and the kernel stops a real-time thread that leaves the ordinary ones less than
// 5 % of a second (its real-time throttling, or since Linux 6.12 the fair server) for 50 ms, in
// the middle of whatever comes next. So from then on the poll reads the line once every
// kShortSleepNs and sleeps in between: a real-time thread wakes within microseconds, well inside
// the 200 us in which the bus expects an answer to a ready listener. After kHoldNs the drive is
// busy with something long; the poll gives back the timed section and reads every kLongSleepNs,
// and takes the section again before it returns. The bound keeps its length in time: the limit
// counts repeats at the rate the poll spun at, and the repeats returned are the time waited at
// that rate.
//
// The fast receive's sample delays are countdowns from the moment a poll saw a byte's start
// state. Counted as ticks, a pause of the processor (an interrupt, a virtual machine's host) in
// one of them would push every later sample of the byte back by its length; the drive's pair
// states last 6 to 16 us, and pauses of 5 to 20 us come hundreds of times a second on a virtual
// machine. So a countdown is a schedule on the clock: it ends n ticks after the end of the
// step before it (the poll, a port access, the countdown before), at the cost of a tick that
// the calibration's long spins measured, and a pause delays only the sample it falls on. A step
// that is far past (the schedule is stale, kFreshNs) starts a new schedule from now.
class PortLoops {
 public:
  static constexpr uint64_t kSpinNs = 2'000'000;
  static constexpr uint64_t kHoldNs = 1'000'000'000;
  static constexpr uint64_t kShortSleepNs = 50'000;
  static constexpr uint64_t kLongSleepNs = 1'000'000;
  static constexpr uint32_t kClockEvery = 32;  // repeats between two looks at the clock
  static constexpr double kFreshNs = 200'000;
  static constexpr uint32_t kMeasuredSpin = 1000;  // spins this long measure a tick's cost

  explicit PortLoops(PortAccess& ports, Patience* patience = nullptr)
      : ports_(ports), patience_(patience) {}
  // Lines that change on every read never give two reads that agree: a stable read is tried
  // at most this many times, and within a poll each pair that disagrees is one of its repeats.
  static constexpr uint32_t kStablePairs = 1000;

  // Stable: two reads at once, again until both agree (the last read after kStablePairs tries);
  // raw: one read.
  uint8_t read(uint16_t port, bool stable);
  // A single access of the program, as a step of the schedule (see countdown).
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable);
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit, bool stable);
  void spin(uint32_t iterations);
  void countdown(uint16_t iterations);

 private:
  template <bool untilEqual>
  PollResult loop(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit, bool stable);
  template <bool untilEqual>
  PollResult waitOn(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit, bool stable,
                    uint64_t start, PollResult spun);
  void measureTicks(uint32_t iterations, uint64_t since);
  // One read of a poll into value: false for a stable pair whose two reads disagreed, which
  // shows nothing of the lines.
  bool sample(uint16_t port, bool stable, uint8_t& value);
  PortAccess& ports_;
  Patience* patience_;
  double tickNs_ = 0;  // the least a tick was seen to cost; 0 until a long spin measured it
  double due_ = 0;     // when the last step of the schedule ends, by the clock
};

class LinuxPlatform : public Platform, private Patience {
 public:
  LinuxPlatform(PortAccess& ports, Realtime& realtime, Speaker& speaker, host::FrontEnd& frontEnd,
                std::array<uint16_t, 3> biosTable);

  uint8_t inPort(uint16_t port) override { return loops_.in(port); }
  void outPort(uint16_t port, uint8_t value) override { loops_.out(port, value); }
  void disableInterrupts() override;
  void enableInterrupts() override;
  bool interruptsEnabled() const override { return interrupts_; }
  void spin(uint32_t iterations) override { loops_.spin(iterations); }
  void countdown(uint16_t iterations) override { loops_.countdown(iterations); }
  void waitNs(uint32_t ns) override;
  uint64_t clockNs() override;
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) override {
    return loops_.poll(port, mask, want, limit, stable);
  }
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                       bool stable) override {
    return loops_.pollWhile(port, mask, held, limit, stable);
  }
  uint16_t biosLptBase(int index) override;
  int dosSeconds() override;
  void delayMs(unsigned ms) override;
  void toneOn(unsigned hz) override { speaker_.toneOn(hz); }
  void toneOff() override { speaker_.toneOff(); }
  void clearScreen() override;
  void gotoXY(int column, int row) override;
  void consoleWrite(const char* text, size_t length) override;
  void pokeScreen(unsigned offset, uint8_t value) override;
  bool keyWaiting() override;
  int readKey() override;
  int readWord(char* buffer, size_t capacity) override;
  int fileOpenRead(const char* name) override { return files_.openRead(name); }
  // The one binary file the program creates is the image of an import: the exit path names it
  // as incomplete until it is closed or removed (exit_signals.h).
  int fileCreate(const char* name) override;
  long fileRead(int handle, void* buffer, size_t length) override {
    return files_.read(handle, buffer, length);
  }
  long fileWrite(int handle, const void* data, size_t length) override {
    return files_.write(handle, data, length);
  }
  bool fileSeek(int handle, uint32_t offset) override { return files_.seek(handle, offset); }
  bool fileSeekEnd(int handle) override { return files_.seekEnd(handle); }
  bool fileClose(int handle) override;
  bool fileRemove(const char* name) override { return files_.remove(name); }
  int fileOpenRewrite(const char* name) override { return files_.openRewrite(name); }
  bool fileEndRewrite(int handle, bool keep) override { return files_.endRewrite(handle, keep); }

 private:
  double secondsSinceStart() const;
  uint64_t nowNs() override;
  void sleepNs(uint64_t ns) override;
  void longWait(bool begins) override;

  PortAccess& ports_;
  PortLoops loops_;
  Realtime& realtime_;
  Speaker& speaker_;
  host::FrontEnd& frontEnd_;
  std::array<uint16_t, 3> bios_;
  host::Files files_;
  bool interrupts_ = true;
  int imageHandle_ = -1;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace linuxhost
