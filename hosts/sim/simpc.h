// The simulated PC: the platform seam on a virtual clock. Port accesses, busy loops, polls and
// waits cost virtual time by the chosen PC preset; the parallel ports are wired to a simulated
// cable and serial bus with the simulated 1541 on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/files.h"
#include "shell/platform.h"
#include "sim/bus/bus.h"
#include "sim/bus/listener_device.h"
#include "sim/bus/vcd.h"
#include "sim/drive/drive.h"
#include "sim/time.h"

namespace simhost {

// Costs of one PC's operations, in nanoseconds.
struct PcPreset {
  const char* name;
  const char* description;
  double spinNs;          // one iteration of the empty calibration loop
  double countdownNs;     // one iteration of a sample-delay countdown
  double pollOverheadNs;  // the loop work of one poll iteration besides its port reads
  double portNs;          // one I/O port access
  double clockReadNs;     // one read of the DOS time of day
  double timerReadNs;     // one read of the interval timer (its port, or the time-stamp counter)
};

const std::vector<PcPreset>& pcPresets();
const PcPreset* findPreset(const std::string& name);
constexpr const char* kDefaultPreset = "pentium";

// Long pauses of the PC at random moments, on average one every `everyNs`: an interrupt handler
// (held off while the program has interrupts disabled, taken when they are enabled again) or
// system management mode (`smi`: nothing holds it off, as on a PC whose firmware emulates
// hardware, or on a host that cannot disable interrupts at all).
struct Stalls {
  double lengthNs = 0;
  double everyNs = 0;
  bool smi = false;
  // Once every `everyNs` exactly instead of at random: the kernel's real-time throttling, which
  // stops a real-time thread that does not sleep for 50 ms once a second.
  bool periodic = false;
  bool on() const { return lengthNs > 0 && everyNs > 0; }
};

struct SimConfig {
  uint16_t lpt[3] = {0x378, 0, 0};
  bool cable = true;
  uint16_t cableBase = 0x378;
  PcPreset preset{};
  // Noise of the PC. Jitter applies to single port accesses only: the program's bounded polls
  // are timed by the port's speed and the preset's loop work, so that they can be skipped
  // ahead where nothing changes (see SimPc::pollLoop).
  double jitterNs = 0;  // a random extra cost of up to this on every port access
  double portNs = 0;    // a port access costs this instead of the preset's, when above 0
  Stalls stalls;
  // The PC's timer runs this many times too fast, so that every timed wait ends early: a PC
  // that reads the paced transfer's lines before the drive program's bound.
  double timerSpeedup = 1;
  uint64_t flipEvery = 0;  // flip DATA in every N-th single read of the cable's control port
  double flipChance = 0;   // flip DATA in each single read with this probability
  // A burst of flips: none before flipFrom, none from flipUntil on (0: no end).
  sim::Nanos flipFrom = 0;
  sim::Nanos flipUntil = 0;
  uint64_t seed = 1;
  bool drive = true;
  int busDevice = 0;  // a listener-only device beside the drive at this number (4-30); 0: none
  sim::DiskImage disk;
  // The ROM drive's surface: a G64's tracks as they stand (disk is then what they decode to),
  // or else the image's; the seed and speed it turns with.
  std::optional<sim::G64Image> g64;
  sim::SurfaceOptions surface;
  sim::DriveFaults faults;
  std::vector<uint8_t> rom;                // the drive's own DOS ROM; empty: the DOS model
  uint32_t clockStartSeconds = 12 * 3600;  // DOS time of day when the PC starts
  std::string vcdPath;
  std::string logPath;
  std::string screensDir;
};

class SimPc : public Platform {
 public:
  SimPc(SimConfig config, std::unique_ptr<host::FrontEnd> frontEnd);
  ~SimPc() override;

  // Platform seam.
  uint8_t inPort(uint16_t port) override;
  void outPort(uint16_t port, uint8_t value) override;
  void disableInterrupts() override;
  void enableInterrupts() override;
  bool interruptsEnabled() const override { return interrupts_; }
  void spin(uint32_t iterations) override;
  void countdown(uint16_t iterations) override;
  void waitNs(uint32_t ns) override;
  uint64_t clockNs() override;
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
  int readKey() override;
  int readWord(char* buffer, size_t capacity) override;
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

  // For the harness, tests and benchmarks.
  sim::Nanos now() const { return now_; }
  double seconds() const { return static_cast<double>(now_) / 1e9; }
  sim::Drive* drive() { return drive_.get(); }
  sim::ListenerDevice* busDevice() { return busDevice_.get(); }
  sim::SerialBus& bus() { return bus_; }
  const std::vector<std::string>& faults() const { return faults_; }
  // The longest stretch so far during which the program kept interrupts disabled.
  sim::Nanos longestInterruptsOff() const { return longestInterruptsOff_; }
  void forgetInterruptsOff() { longestInterruptsOff_ = 0; }
  // Speaker steps so far: (virtual second, frequency; 0 = off).
  const std::vector<std::pair<double, unsigned>>& tones() const { return tones_; }
  void log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends the run: flushes the logs, restores the console, exits the process with code.
  [[noreturn]] void endRun(int code, const char* message);
  void finish(int code);  // the program returned: flush logs and restore the console

 private:
  struct Port {
    uint16_t base;
    bool cable;
    uint8_t data;
  };
  Port* portAt(uint16_t address, int* offset);
  void sync();
  uint8_t readValue(uint16_t address, bool noisy);
  void advance(double ns);
  void accessCost();
  double portNs() const;
  void scheduleStall();
  void stallIfDue();
  bool flipDue();
  uint64_t nextFlip();
  void checkInterrupts(const char* what);
  PollResult pollLoop(uint16_t port, uint8_t mask, uint8_t value, bool equal, uint32_t limit,
                      bool stable);

  SimConfig config_;
  std::unique_ptr<host::FrontEnd> frontEnd_;
  sim::SerialBus bus_;
  std::unique_ptr<sim::Drive> drive_;
  std::unique_ptr<sim::ListenerDevice> busDevice_;
  sim::VcdWriter vcd_;
  std::FILE* log_ = nullptr;
  host::Files files_;
  int imageHandle_ = -1;  // the file being written by an import, -1 when none
  std::unique_ptr<host::ScreenDumper> screens_;
  std::vector<Port> ports_;
  std::mt19937_64 random_;

  sim::Nanos now_ = 0;
  double fraction_ = 0;  // below one nanosecond, carried between costs
  bool interrupts_ = true;
  sim::Nanos interruptsOffSince_ = 0;
  sim::Nanos longestInterruptsOff_ = 0;
  uint8_t control_ = 0x04;
  sim::Nanos nextStall_ = sim::kNever;
  bool stallHeld_ = false;    // an interrupt's stall waits for interrupts to be enabled
  uint64_t readsToFlip_ = 0;  // single reads of the control port up to the next flipped one
  std::vector<std::string> faults_;
  std::vector<std::pair<double, unsigned>> tones_;
};

// The rivlane-sim harness: parses its options, builds the simulated PC and runs the program.
int runHarness(int argc, char** argv);

}  // namespace simhost
