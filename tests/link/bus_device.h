// A small scripted device on the serial bus for the link's unit tests, and a fake platform that
// wires it to the control port. The device follows the handshake by watching the PC's control
// writes and the virtual time: it answers ATN, listens (logging every byte it takes, with ATN
// and EOI), and talks a given byte sequence per channel with EOI on the last byte. Switches let
// it misbehave in the ways a drive can.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "link/link.h"

struct BusByte {
  uint8_t value;
  bool atn;
  bool eoi;
};

// "[28] [F8] 23/EOI [3F]": bytes under ATN in brackets, EOI marked.
std::string describe(const std::vector<BusByte>& bytes);

class FakeDrive {
 public:
  explicit FakeDrive(int device = 8) : device_(device) {}

  // Every talk on a channel sends that channel's bytes from the start; the last carries EOI.
  std::map<int, std::vector<uint8_t>> talkData;

  // Misbehaviour.
  bool holdsData = false;       // pulls DATA for good (a crashed drive)
  bool acknowledgesEoi = true;  // as listener, answers a late CLK with the EOI pulse
  bool acknowledgesFrames = true;
  int jamAtBit = -1;        // as listener, pulls DATA again before this bit (once)
  bool turnsAround = true;  // takes CLK after TALK
  bool talkerReady = true;  // false: keeps CLK pulled after the turnaround
  int stopAfterBytes = -1;  // as talker, lets go of the bus after this many bytes, no EOI
  int stallByte = -1;       // as talker, freezes with CLK pulled before bit stallBit
  int stallBit = -1;

  std::vector<BusByte> received;  // every byte taken as listener, in order

  void write(uint8_t control, uint64_t now);
  uint8_t read(uint64_t now);

 private:
  enum class State {
    Idle,
    Frozen,  // stopped in the middle of something, lines as they are
    // As listener.
    RxWaitTalker,
    RxHoldOff,
    RxReady,
    RxEoiPulse,
    RxEoiWait,
    RxBits,
    RxAckDelay,
    // As talker.
    TxTurnaround,
    TxTakeClk,
    TxBetween,
    TxWaitListener,
    TxEoiAck,
    TxEoiEnd,
    TxStartDelay,
    TxStart,
    TxBitSet,
    TxBitValid,
    TxBitEnd,
    TxWaitAck,
    TxAcked,
  };

  void advance(uint64_t now);
  void after(uint64_t at, uint64_t delayNs, State next);
  void fire(uint64_t at);
  void readyToSend();
  void letGo();
  void atnPulled();
  void atnReleased();
  void command(uint8_t c);
  void clkEdge(bool isReleased, uint64_t now);
  void dataEdge(bool isReleased, uint64_t now);
  void jamCheck();
  void frameTaken(uint64_t now);

  int device_;
  State state_ = State::Idle;
  State pendingNext_ = State::Idle;
  bool timer_ = false;
  uint64_t at_ = 0;
  bool clkLow_ = false, dataLow_ = false;  // what the device pulls
  uint8_t pc_ = 0;                         // the PC's control byte
  std::vector<uint8_t> commands_;          // under the current ATN
  bool listening_ = false, talking_ = false;
  int channel_ = -1;
  int bit_ = 0;
  uint8_t value_ = 0;
  bool eoi_ = false;
  std::vector<uint8_t> out_;
  size_t sent_ = 0;
};

// A fake PC whose control port is wired to a FakeDrive (or to nothing: the lines then float
// high and show only what the PC pulls) and whose status port loops data bit 0 back to bit 3.
class BusPlatform : public FakePlatform {
 public:
  BusPlatform();

  struct ControlWrite {
    uint8_t value;
    uint64_t atNs;
    uint64_t spins;   // spin iterations done before it
    bool interrupts;  // interrupt state when it was written
  };

  FakeDrive* drive = nullptr;
  bool loopBack = true;
  std::vector<ControlWrite> control;
  int disables = 0;
  uint64_t controlReads = 0;
  uint64_t readsWithInterruptsOff = 0;  // of the lines: a wait or a handshake with them off

  void disableInterrupts() override;
};

// A PC on port 0x378 with a calibrated timing base (one SpeedIndex unit about 83 us, as the
// calibration defines it) and a working drive at device 8, after initBus.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLptPort(0x378);
    SpeedIndex = 100;
    PortReadNs = 1000;
    pc.spinNs = 833;
    pc.drive = &drive;
    initBus();
    ErrorFlag = 0;
    EoiFlag = 0;
    pc.control.clear();
    pc.disables = 0;
  }

  // Seconds of virtual time since `from`.
  double secondsSince(uint64_t from) const { return static_cast<double>(pc.now - from) / 1e9; }

  BusPlatform pc;
  FakeDrive drive;
};

// The control bits the PC pulls or releases.
constexpr uint8_t kAtn = 0x01, kClk = 0x02, kReset = 0x04, kData = 0x08;
