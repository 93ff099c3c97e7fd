// A platform that hands every service on to the simulated PC, for benches that watch what the
// program asks of the PC (when it read the port last, how long a call took) without changing
// any of it. A bench overrides the services it watches and calls these for the work.
#pragma once

#include "shell/platform.h"
#include "sim/simpc.h"

// Holds the PC by reference, so the PC must outlive this object. Building one does not make it the
// current platform: that takes a setPlatform call, made after SimFixture's constructor where one
// is used, since that installs the PC itself. This class keeps no state of its own, so calls made
// here and directly on pc() can be mixed.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(simhost::SimPc& pc) : pc_(pc) {}
  simhost::SimPc& pc() { return pc_; }

  // An override sees the reads that the program makes one by one through here, but not the samples
  // of a poll.
  uint8_t inPort(uint16_t port) override { return pc_.inPort(port); }
  void outPort(uint16_t port, uint8_t value) override { pc_.outPort(port, value); }
  void disableInterrupts() override { pc_.disableInterrupts(); }
  void enableInterrupts() override { pc_.enableInterrupts(); }
  bool interruptsEnabled() const override { return pc_.interruptsEnabled(); }
  void spin(uint32_t iterations) override { pc_.spin(iterations); }
  void countdown(uint16_t iterations) override { pc_.countdown(iterations); }
  void waitNs(uint32_t ns) override { pc_.waitNs(ns); }
  // Read before and after a forwarded call, this gives the time that passed on the PC's own clock.
  uint64_t clockNs() override { return pc_.clockNs(); }
  // The whole loop runs inside the PC, which does not know this object, so its samples do not
  // reach an override of inPort. A bench that tracks the last port read has to override poll and
  // pollWhile as well.
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) override {
    return pc_.poll(port, mask, want, limit, stable);
  }
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                       bool stable) override {
    return pc_.pollWhile(port, mask, held, limit, stable);
  }
  uint16_t biosLptBase(int index) override { return pc_.biosLptBase(index); }
  int dosSeconds() override { return pc_.dosSeconds(); }
  void delayMs(unsigned ms) override { pc_.delayMs(ms); }
  void toneOn(unsigned hz) override { pc_.toneOn(hz); }
  void toneOff() override { pc_.toneOff(); }
  void clearScreen() override { pc_.clearScreen(); }
  void gotoXY(int column, int row) override { pc_.gotoXY(column, row); }
  void consoleWrite(const char* text, size_t length) override { pc_.consoleWrite(text, length); }
  void pokeScreen(unsigned offset, uint8_t value) override { pc_.pokeScreen(offset, value); }
  bool keyWaiting() override { return pc_.keyWaiting(); }
  int readKey() override { return pc_.readKey(); }
  int readWord(char* buffer, size_t capacity) override { return pc_.readWord(buffer, capacity); }
  int fileOpenRead(const char* name) override { return pc_.fileOpenRead(name); }
  int fileCreate(const char* name) override { return pc_.fileCreate(name); }
  // The result goes back just as the PC gave it; an override has to pass it on too, or the program
  // would see a different outcome.
  long fileRead(int handle, void* buffer, size_t length) override {
    return pc_.fileRead(handle, buffer, length);
  }
  long fileWrite(int handle, const void* data, size_t length) override {
    return pc_.fileWrite(handle, data, length);
  }
  bool fileSeek(int handle, uint32_t offset) override { return pc_.fileSeek(handle, offset); }
  bool fileSeekEnd(int handle) override { return pc_.fileSeekEnd(handle); }
  bool fileClose(int handle) override { return pc_.fileClose(handle); }
  bool fileRemove(const char* name) override { return pc_.fileRemove(name); }
  int fileOpenRewrite(const char* name) override { return pc_.fileOpenRewrite(name); }
  bool fileEndRewrite(int handle, bool keep) override { return pc_.fileEndRewrite(handle, keep); }

 private:
  simhost::SimPc& pc_;
};
