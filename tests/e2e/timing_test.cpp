// Timing on the simulated PCs and drives: the calibration against the DOS clock, the drive's
// timing on the bus as the PC sees it, which stays inside the serial bus's documented ranges on
// both drives (the DOS model and the drive's own ROM), and the PC's own pace as talker.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/link.h"
#include "shell/platform.h"
#include "sim_fixture.h"

namespace {

using sim::kMicro;
using sim::kMilli;
using sim::Nanos;

uint32_t calibrateOn(const char* preset, uint32_t clockStartSeconds) {
  simhost::SimConfig c = defaultSimConfig();
  c.preset = *simhost::findPreset(preset);
  c.clockStartSeconds = clockStartSeconds;
  SimFixture f(std::move(c));
  calibrateSpeed();
  return SpeedIndex;
}

// Every change of the lines, with who pulls what, from the moment it is attached.
class Lines {
 public:
  explicit Lines(sim::SerialBus& bus) : pc_(bus.pcPulls()), drive_(bus.drivePulls()) {
    bus.setObserver([this](Nanos at, uint8_t pc, uint8_t drive) {
      if (pc == pc_ && drive == drive_) return;
      changes.push_back({at, pc_, drive_, pc, drive});
      pc_ = pc;
      drive_ = drive;
    });
  }
  struct Change {
    Nanos at;
    uint8_t pcBefore, driveBefore, pc, drive;
    bool pulled(bool byDrive, uint8_t line) const {
      return !((byDrive ? driveBefore : pcBefore) & line) && ((byDrive ? drive : pc) & line);
    }
    bool released(bool byDrive, uint8_t line) const {
      return ((byDrive ? driveBefore : pcBefore) & line) && !((byDrive ? drive : pc) & line);
    }
  };
  // The first change at or after `from` for which `is` holds; nullptr when none.
  template <typename Is>
  const Change* next(Nanos from, Is is) const {
    for (const Change& c : changes) {
      if (c.at >= from && is(c)) return &c;
    }
    return nullptr;
  }
  std::vector<Change> changes;

 private:
  uint8_t pc_, drive_;
};

// One byte as the lines show it.
struct Byte {
  Nanos ready = 0;          // the talker let go of CLK
  Nanos listenerReady = 0;  // the listener let go of DATA
  Nanos eoiPulse = 0, eoiPulseEnd = 0;
  Nanos firstClk = 0;                   // the talker pulled CLK: the bits follow
  std::vector<Nanos> released, pulled;  // each bit: CLK let go (the bit valid), pulled again
  Nanos ack = 0;                        // the listener pulled DATA after the eighth bit
  bool underAtn = false;
};

// The bytes one party talked: each starts when the talker lets go of CLK; a change of ATN starts
// over.
std::vector<Byte> bytesTalked(const Lines& lines, Nanos from, bool driveTalks) {
  std::vector<Byte> out;
  Byte b;
  enum { Idle, Ready, Bits, Ack } state = Idle;
  for (const Lines::Change& c : lines.changes) {
    if (c.at < from) continue;
    if ((c.pcBefore ^ c.pc) & sim::kAtn) state = Idle;
    const bool clkLet = c.released(driveTalks, sim::kClk);
    const bool clkPulled = c.pulled(driveTalks, sim::kClk);
    const bool dataLet = c.released(!driveTalks, sim::kData);
    const bool dataPulled = c.pulled(!driveTalks, sim::kData);
    switch (state) {
      case Idle:
        if (clkLet) {
          b = Byte{};
          b.ready = c.at;
          b.underAtn = (c.pc & sim::kAtn) != 0;
          if (!((driveTalks ? c.pc : c.drive) & sim::kData)) b.listenerReady = c.at;
          state = Ready;
        }
        break;
      case Ready:
        if (dataLet && !b.listenerReady) b.listenerReady = c.at;
        if (dataLet && b.eoiPulse) b.eoiPulseEnd = c.at;
        if (dataPulled && b.listenerReady) b.eoiPulse = c.at;
        if (clkPulled) {
          b.firstClk = c.at;
          state = Bits;
        }
        break;
      case Bits:
        if (dataLet && b.eoiPulse && !b.eoiPulseEnd) b.eoiPulseEnd = c.at;
        if (clkLet) b.released.push_back(c.at);
        if (clkPulled && b.released.size() > b.pulled.size()) b.pulled.push_back(c.at);
        if (b.pulled.size() == 8) state = Ack;
        break;
      case Ack:
        if (dataPulled) {
          b.ack = c.at;
          out.push_back(b);
          state = Idle;
        }
        break;
    }
  }
  return out;
}

void readStatus() {
  busTalk(8, 15);
  while (receiveByte() >= 0 && EoiFlag == 0) {
  }
  busUntalk();
}

}  // namespace

// A fast PC completes more passes a second than 16 bits can count; the count is kept whole.
TEST(Calibration, AFastPcIsCountedWithoutOverflow) {
  const uint32_t modern = calibrateOn("modern", 12 * 3600);
  const uint32_t pentium = calibrateOn("pentium", 12 * 3600);
  EXPECT_GT(modern, 65535u);
  EXPECT_EQ(TuneStep, pentium / 256);
  // A pass is 12000 loop iterations and a clock read: 0.3 ns and 1 us on the modern preset.
  EXPECT_NEAR(modern, 1e9 / (12000 * 0.3 + 1000), modern * 0.02);
  EXPECT_NEAR(pentium, 1e9 / (12000 * 8.0 + 2000), pentium * 0.02);
}

// Started in second 59 of a minute, the calibration waits for second 0 and measures the same.
TEST(Calibration, TheSecondAfter59Is0) {
  const uint32_t normal = calibrateOn("486", 12 * 3600 + 30);
  const uint32_t wrapped = calibrateOn("486", 12 * 3600 + 59);
  EXPECT_NEAR(wrapped, normal, normal * 0.02);
  EXPECT_GT(wrapped, 0u);
}

// The drive as talker, a sector's 256 bytes after U1: each byte starts at least 100 us after the
// last one was acknowledged (Tbb), CLK is pulled within 200 us of the listener's ready (Tne, or
// it would be EOI), every bit is set up and valid for at least 20 us (Ts, Tv), and only the last
// byte is sent with EOI. A 1541 takes about 2 ms a byte.
TEST(DriveTiming, TalkerStaysInsideTheBusRanges) {
  SimFixture f;
  f.startLink();
  Lines lines(f.pc().bus());
  openChannel(8, 8, "#");
  sendString(8, 15, "U1: 8 0 18 0");
  readStatus();
  const Nanos from = f.pc().now();
  busTalk(8, 8);
  for (int i = 0; i < 256 && receiveByte() >= 0 && EoiFlag == 0; ++i) {
  }
  busUntalk();
  const std::vector<Byte> bytes = bytesTalked(lines, from, true);
  ASSERT_EQ(bytes.size(), 256u);
  for (size_t k = 0; k < bytes.size(); ++k) {
    SCOPED_TRACE(k);
    const Byte& b = bytes[k];
    EXPECT_EQ(b.eoiPulse != 0, k == 255);
    if (!b.eoiPulse) {
      EXPECT_LE(b.firstClk - b.listenerReady, 200 * kMicro);
    }
    ASSERT_EQ(b.released.size(), 8u);
    ASSERT_EQ(b.pulled.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
      const Nanos setupFrom = i == 0 ? std::max(b.firstClk, b.eoiPulseEnd) : b.pulled[i - 1];
      EXPECT_GE(b.released[i] - setupFrom, 20 * kMicro);
      EXPECT_GE(b.pulled[i] - b.released[i], 20 * kMicro);
    }
    if (k > 0) {
      EXPECT_GE(b.ready - bytes[k - 1].ack, 100 * kMicro);
    }
  }
  const double perByte = static_cast<double>(bytes[254].ready - bytes[1].ready) / 253 / kMicro;
  EXPECT_GT(perByte, 1800.0);
  EXPECT_LT(perByte, 2300.0);
}

// The drive as listener: it takes each byte within the 1 ms the talker waits for the frame
// acknowledge (Tf), answers a silent talker with EOI after more than 200 us (Tye) and holds its
// EOI pulse for at least 60 us (Tei); from idle it answers ATN within 1 ms (Tat).
TEST(DriveTiming, ListenerStaysInsideTheBusRanges) {
  SimFixture f;
  f.startLink();
  Lines lines(f.pc().bus());
  const sim::Via6522& port = f.drive().serialPort();
  for (int i = 0; i < 6; ++i) {
    platform().delayMs(20 + 7 * static_cast<unsigned>(i));
    const Nanos start = f.pc().now();
    setAtn(pulled);
    setClk(pulled);
    while (!(port.portBDriven() & 0x10) && f.pc().now() - start < 2 * kMilli) dataReleased();
    EXPECT_LT(f.pc().now() - start, kMilli);
    sendAtnByte(0x3F);
    releaseAll();
  }
  const Nanos from = f.pc().now();
  uint8_t mw[38] = {'M', '-', 'W', 0x00, 0x05, 32};
  sendBuffer(8, 15, mw, sizeof mw);
  const std::vector<Byte> bytes = bytesTalked(lines, from, false);
  std::vector<Byte> data;
  for (const Byte& b : bytes) {
    ASSERT_EQ(b.pulled.size(), 8u);
    EXPECT_LT(b.ack - b.pulled[7], 1000 * kMicro);
    if (!b.underAtn) data.push_back(b);
  }
  ASSERT_EQ(data.size(), sizeof mw);
  for (size_t k = 0; k + 1 < data.size(); ++k) EXPECT_EQ(data[k].eoiPulse, 0u) << k;
  const Byte& last = data.back();
  ASSERT_NE(last.eoiPulse, 0u);
  EXPECT_GT(last.eoiPulse - last.listenerReady, 200 * kMicro);
  EXPECT_GE(last.eoiPulseEnd - last.eoiPulse, 60 * kMicro);
}

// The PC as talker goes on after each byte only once every listener can have taken it: the next
// ready to send comes at least 100 us after the quickest acknowledge (Tbb), the release of ATN at
// least 20 us after it (Tr), and both after the drive's own. A second device beside the drive
// acknowledges at the very pull of CLK after the eighth bit, long before a 1541 does.
TEST(PcTiming, TheTalkerWaitsForEveryListenerAfterEachByte) {
  for (const int busDevice : {0, 9}) {
    SCOPED_TRACE(busDevice ? "a device at 9" : "the drive alone");
    simhost::SimConfig config = defaultSimConfig();
    config.busDevice = busDevice;
    SimFixture f(std::move(config));
    f.startLink();
    Lines lines(f.pc().bus());
    const Nanos from = f.pc().now();
    openChannel(8, 2, "#");
    sendString(8, 15, "B-P 2 0");
    readStatus();
    closeChannel(8, 2);
    const std::vector<Byte> bytes = bytesTalked(lines, from, false);
    // LISTEN, OPEN, "#", UNLISTEN; LISTEN, secondary, 7 bytes, UNLISTEN; TALK, secondary, UNTALK;
    // LISTEN, CLOSE, UNLISTEN.
    ASSERT_EQ(bytes.size(), 20u);
    for (size_t k = 0; k < bytes.size(); ++k) {
      SCOPED_TRACE(k);
      const Byte& b = bytes[k];
      ASSERT_EQ(b.pulled.size(), 8u);
      const Nanos quickest = busDevice ? b.pulled[7] : b.ack;
      const Lines::Change* next = lines.next(b.pulled[7] + 1, [](const Lines::Change& c) {
        return c.released(false, sim::kClk) || c.released(false, sim::kAtn);
      });
      ASSERT_NE(next, nullptr);
      EXPECT_GT(next->at, b.ack);
      EXPECT_GE(next->at - quickest, (next->released(false, sim::kAtn) ? 20 : 100) * kMicro);
    }
  }
}

// A TALK for a channel with nothing to send: the drive takes CLK after the turnaround as always,
// finds nothing and lets go about 0.1 ms later, so the PC's first byte times out (RD01) well
// within a second instead of the 10 s wait for a turnaround (RD04).
TEST(DriveTiming, ATalkWithNothingToSendTimesOutOnItsFirstByte) {
  SimFixture f;
  f.startLink();
  Lines lines(f.pc().bus());
  const Nanos from = f.pc().now();
  busTalk(8, 3);  // never opened
  const int value = receiveByte();
  busUntalk();
  EXPECT_EQ(value, -1);
  EXPECT_LT(f.pc().now() - from, 1000 * kMilli);
  const std::string& said = f.console().transcript;
  EXPECT_NE(said.find("RD01"), std::string::npos) << said;
  EXPECT_EQ(said.find("RD04"), std::string::npos) << said;
  const Lines::Change* released =
      lines.next(from, [](const Lines::Change& c) { return c.released(false, sim::kAtn); });
  ASSERT_NE(released, nullptr);
  const Lines::Change* taken =
      lines.next(released->at, [](const Lines::Change& c) { return c.pulled(true, sim::kClk); });
  ASSERT_NE(taken, nullptr);
  const Lines::Change* letGo =
      lines.next(taken->at, [](const Lines::Change& c) { return c.released(true, sim::kClk); });
  ASSERT_NE(letGo, nullptr);
  EXPECT_LT(taken->at - released->at, 200 * kMicro);
  EXPECT_GT(letGo->at - taken->at, 20 * kMicro);
  EXPECT_LT(letGo->at - taken->at, 200 * kMicro);
}

// U1 of sectors on the head's track: the controller takes the job up at its next pass (every
// 15 ms), waits for the sector's window, reads it and decodes it for 25 ms; a 1541 answers
// within 65-275 ms of the command.
TEST(DriveTiming, ABlockReadOnTheHeadsTrackTakesAPassTheWindowAndTheDecode) {
  SimFixture f;
  f.startLink();
  Lines lines(f.pc().bus());
  openChannel(8, 8, "#");
  readStatus();
  for (int sector : {0, 7, 13, 18, 3, 11}) {
    platform().delayMs(static_cast<unsigned>(sector * 11));
    sendString(8, 15, ("U1: 8 0 18 " + std::to_string(sector)).c_str());
    const Nanos sent = f.pc().now();
    readStatus();
    const Lines::Change* answer = lines.next(sent + kMilli, [](const Lines::Change& c) {
      return c.released(true, sim::kData) && (c.pc & sim::kAtn);
    });
    ASSERT_NE(answer, nullptr);
    EXPECT_GT(answer->at - sent, 40 * kMilli) << sector;
    EXPECT_LT(answer->at - sent, 300 * kMilli) << sector;
  }
}

// A format keeps the drive deaf to the bus for over a minute. The PC waits that out for the
// next command's address byte, but with interrupts disabled only for the bytes themselves (the
// longest of them is the status's last, whose end-of-data wait is counted in poll repeats and
// lasts about 0.1 s on this PC).
TEST(DriveTiming, TheWaitForABusyListenerKeepsInterruptsEnabled) {
  SimFixture f;
  f.startLink();
  f.pc().forgetInterruptsOff();  // the speed measurement holds them off for its passes
  sendString(8, 15, "N:FRESH DISK,XY");
  const Nanos sent = f.pc().now();
  busTalk(8, 15);
  std::string status;
  for (int c; (c = receiveByte()) >= 0;) {
    status += static_cast<char>(c);
    if (EoiFlag) break;
  }
  busUntalk();
  EXPECT_EQ(status.substr(0, 3), "00,") << status;
  EXPECT_GT(f.pc().now() - sent, 60 * sim::kSecond);
  EXPECT_LT(f.pc().longestInterruptsOff(), sim::kSecond);
}
