// A scripted platform for unit tests of the program's modules: a virtual clock, recorded port
// writes, tones and output, port reads answered by a test's function, keys and words from
// queues, and real files in the current directory.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/files.h"
#include "shell/platform.h"

struct FakeTone {
  unsigned hz;  // 0 = off
  uint64_t atNs;
};

class FakePlatform : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // Virtual clock and costs (nanoseconds).
  uint64_t now = 0;
  uint64_t portNs = 1000, spinNs = 10, countdownNs = 10, pollOverheadNs = 10;
  uint64_t clockReadNs = 2000;
  uint64_t clockStartNs = 0;  // DOS time of day at now == 0, in ns since midnight

  // Ports: reads call onIn (default: the last value written to that port, 0xFF if none).
  std::function<uint8_t(uint16_t port, uint64_t now)> onIn;
  std::function<void(uint16_t port, uint8_t value, uint64_t now)> onOut;
  struct PortWrite {
    uint16_t port;
    uint8_t value;
    uint64_t atNs;
  };
  std::vector<PortWrite> writes;
  uint8_t lastWritten[65536];
  bool written[65536];

  uint16_t bios[3] = {0x378, 0, 0};
  bool interrupts = true;
  std::vector<std::string> faults;  // console, file or ms-wait use while interrupts are off
  std::vector<FakeTone> tones;
  uint64_t spins = 0;  // total spin iterations

  std::string output;      // every byte of console output
  std::string screen[25];  // not modelled; use output
  std::vector<std::pair<int, int>> cursorMoves;
  int clears = 0;
  std::deque<int> keys;
  std::deque<std::string> words;
  uint8_t screenMemory[4000] = {};

  host::Files files;

  uint8_t inPort(uint16_t port) override;
  void outPort(uint16_t port, uint8_t value) override;
  void disableInterrupts() override { interrupts = false; }
  void enableInterrupts() override { interrupts = true; }
  bool interruptsEnabled() const override { return interrupts; }
  void spin(uint32_t iterations) override;
  void countdown(uint16_t iterations) override;
  void waitNs(uint32_t ns) override { now += ns; }
  uint64_t clockNs() override { return now; }
  PollResult poll(uint16_t port, uint8_t mask, uint8_t want, uint32_t limit, bool stable) override;
  PollResult pollWhile(uint16_t port, uint8_t mask, uint8_t held, uint32_t limit,
                       bool stable) override;
  uint16_t biosLptBase(int index) override;
  int dosSeconds() override;
  void delayMs(unsigned ms) override;
  void toneOn(unsigned hz) override;
  void toneOff() override;
  void clearScreen() override;
  void gotoXY(int column, int row) override;
  void consoleWrite(const char* text, size_t length) override;
  void pokeScreen(unsigned offset, uint8_t value) override;
  bool keyWaiting() override;
  int readKey() override;  // an empty queue fails the test and returns 27 (ESC)
  int readWord(char* buffer, size_t capacity) override;  // empty queue: -1
  int fileOpenRead(const char* name) override;
  int fileCreate(const char* name) override;
  long fileRead(int handle, void* buffer, size_t length) override;
  long fileWrite(int handle, const void* data, size_t length) override;
  bool fileSeek(int handle, uint32_t offset) override;
  bool fileSeekEnd(int handle) override;
  bool fileClose(int handle) override;
  bool fileRemove(const char* name) override;
  int fileOpenRewrite(const char* name) override;
  bool fileEndRewrite(int handle, bool keep) override;

 private:
  PollResult pollLoop(uint16_t port, uint8_t mask, uint8_t value, bool equal, uint32_t limit,
                      bool stable);
  void checkInterrupts(const char* what);
  Platform* previous_;
};

// Runs a test body in a fresh temporary directory (the current directory during the test).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_, previous_;
};

// Stores a typed word as readWord does: at most capacity - 1 characters and a zero; returns the
// whole word's length.
int storeWord(const std::string& word, char* buffer, size_t capacity);

std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);
