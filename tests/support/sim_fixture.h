// The program's modules on the simulated PC in this process, for tests that call the program's
// operations directly against the simulated drive.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "sim/simpc.h"

// A front end that keeps the transcript in memory and types keys from queues.
class CaptureFrontEnd : public host::FrontEnd {
 public:
  std::string transcript;
  std::deque<int> keys;
  std::deque<std::pair<double, int>> timedKeys;  // typed at a virtual second
  std::deque<std::string> words;
  void written(const char* text, size_t length) override { transcript.append(text, length); }
  bool keyWaiting(double now) override;
  host::TypedKey readKey(double now) override;
  int readWord(char* buffer, size_t capacity, double now, double* typedAt) override;
};

simhost::SimConfig defaultSimConfig();

class SimFixture {
 public:
  explicit SimFixture(simhost::SimConfig config = defaultSimConfig());
  SimFixture(simhost::SimConfig config, std::unique_ptr<CaptureFrontEnd> frontEnd);
  ~SimFixture();
  simhost::SimPc& pc() { return *pc_; }
  sim::Drive& drive() { return *pc_->drive(); }
  CaptureFrontEnd& console() { return *console_; }
  // The link as start-up leaves it: port selected, timing base measured, bus reset, and the
  // drive given time to start.
  void startLink();

 private:
  CaptureFrontEnd* console_;
  std::unique_ptr<simhost::SimPc> pc_;
};

// Decodes the bytes that cross the bus from the line changes: who talked, under ATN or not,
// and whether the talker held off for EOI before the byte.
struct BusByte {
  uint8_t value;
  bool atn;
  bool eoi;
  bool fromDrive;
  double at;  // seconds
};

class BusDecoder {
 public:
  void attach(sim::SerialBus& bus);
  void change(sim::Nanos at, uint8_t pc, uint8_t drive);
  std::vector<BusByte> bytes;
  // "[28] [F8] 23* [3F]": under ATN in brackets, EOI marked with '*', the drive's bytes with '<'.
  std::string text() const;
  void clear() { bytes.clear(); }

 private:
  enum class State { Idle, Ready, Bits };
  State state_ = State::Idle;
  uint8_t pc_ = 0, drive_ = 0;
  int bits_ = 0;
  uint8_t value_ = 0;
  bool talkerIsDrive_ = false;
  bool listenerReady_ = false;
  bool eoi_ = false;
};
