// The platform of a real Linux PC: the parallel port through PortAccess (direct I/O or the
// kernel's device), "interrupts disabled" as a real-time section (Realtime), the BIOS port
// table from the kernel's listing, the local time, sleeps on the monotonic clock, the speaker,
// and the console, keyboard and screen memory through the shared console front ends.
//
// Busy loops are port reads: spin(n) and countdown(n) are n ticks of the port access, a read of
// a harmless port that costs about 1 us on any CPU (port_access.h gives the resulting range of
// SpeedIndex), and the bounded polls are the plain loops of their contract.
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

// The busy loops and bounded polls over one port access.
class PortLoops {
 public:
  explicit PortLoops(PortAccess& ports) : ports_(ports) {}
  // Stable: two reads at once, again until both agree; raw: one read.
  uint8_t read(uint16_t port, bool stable);
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable);
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit, bool stable);
  void spin(uint32_t iterations);
  void countdown(uint16_t iterations);

 private:
  template <bool untilEqual>
  PollResult loop(uint16_t port, uint8_t mask, uint8_t value, uint32_t limit, bool stable);
  PortAccess& ports_;
};

class LinuxPlatform : public Platform {
 public:
  LinuxPlatform(PortAccess& ports, Realtime& realtime, Speaker& speaker, host::FrontEnd& frontEnd,
                std::array<uint16_t, 3> biosTable);

  uint8_t inPort(uint16_t port) override { return ports_.in(port); }
  void outPort(uint16_t port, uint8_t value) override { ports_.out(port, value); }
  void disableInterrupts() override;
  void enableInterrupts() override;
  bool interruptsEnabled() const override { return interrupts_; }
  void spin(uint32_t iterations) override { loops_.spin(iterations); }
  void countdown(uint16_t iterations) override { loops_.countdown(iterations); }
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
