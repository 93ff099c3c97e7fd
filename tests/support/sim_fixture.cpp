#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "link/link.h"
#include "test_drive.h"

bool CaptureFrontEnd::keyWaiting(double now) {
  return !timedKeys.empty() && timedKeys.front().first <= now;
}

host::TypedKey CaptureFrontEnd::readKey(double now) {
  if (!timedKeys.empty()) {
    auto k = timedKeys.front();
    timedKeys.pop_front();
    return {k.second, k.first > now ? k.first : now};
  }
  if (keys.empty()) return {-1, now};
  int k = keys.front();
  keys.pop_front();
  return {k, now};
}

int CaptureFrontEnd::readWord(char* buffer, size_t capacity, double now, double* typedAt) {
  *typedAt = now;
  if (words.empty()) return -1;
  std::string w = words.front();
  words.pop_front();
  return storeWord(w, buffer, capacity);
}

simhost::SimConfig defaultSimConfig() {
  simhost::SimConfig c;
  c.preset = *simhost::findPreset(simhost::kDefaultPreset);
  c.disk = sim::DiskImage::demo();
  if (const std::vector<uint8_t>* rom = testDriveRom()) c.rom = *rom;
  c.surface = testSurface();
  return c;
}

SimFixture::SimFixture(simhost::SimConfig config)
    : SimFixture(std::move(config), std::make_unique<CaptureFrontEnd>()) {}

SimFixture::SimFixture(simhost::SimConfig config, std::unique_ptr<CaptureFrontEnd> frontEnd) {
  console_ = frontEnd.get();
  pc_ = std::make_unique<simhost::SimPc>(std::move(config), std::move(frontEnd));
  setPlatform(pc_.get());
}

SimFixture::~SimFixture() {
  setPlatform(nullptr);
}

void SimFixture::startLink() {
  // What a fresh start of the program holds; earlier tests in this process may have left other
  // values (tuned for another PC).
  for (int16_t& d : SampleDelays) d = 1;
  FastTransferChoice = TransferAuto;
  FastReaderChoice = ReaderAuto;
  ErrorFlag = 0;
  setLptPort(0x378);
  calibrateSpeed();
  initBus();
  platform().delayMs(100);
  for (int i = 0; i < 5; ++i) platform().delayMs(100);  // the drive starts after its reset
}

void BusDecoder::attach(sim::SerialBus& bus) {
  pc_ = bus.pcPulls();
  drive_ = bus.drivePulls();
  bus.setObserver([this](sim::Nanos at, uint8_t pc, uint8_t drive) { change(at, pc, drive); });
}

// A byte starts when its talker lets go of CLK (ready to send) and pulls it again (the bits
// follow); a listener that pulses DATA in between has acknowledged an EOI. Each bit is read when
// the talker lets go of CLK with the bit on DATA. Any change of ATN starts over.
void BusDecoder::change(sim::Nanos at, uint8_t pc, uint8_t drive) {
  const uint8_t before = pc_ | drive_, after = pc | drive;
  const uint8_t driveBefore = drive_;
  pc_ = pc;
  drive_ = drive;
  if ((before ^ after) & sim::kAtn) state_ = State::Idle;
  const bool clkRise = (before & sim::kClk) && !(after & sim::kClk);
  const bool clkFall = !(before & sim::kClk) && (after & sim::kClk);
  if (state_ == State::Ready && ((before ^ after) & sim::kData)) {
    // The listener lets go of DATA when it is ready for data; pulling it again before the bits
    // is its acknowledge of an EOI.
    if (after & sim::kData) {
      if (listenerReady_) eoi_ = true;
    } else {
      listenerReady_ = true;
    }
  }
  if (clkRise) {
    const bool byDrive = (driveBefore & sim::kClk) != 0;
    if (state_ == State::Idle) {
      state_ = State::Ready;
      talkerIsDrive_ = byDrive;
      listenerReady_ = !(after & sim::kData);
      eoi_ = false;
    } else if (state_ == State::Bits && byDrive == talkerIsDrive_) {
      if (!(after & sim::kData)) value_ |= static_cast<uint8_t>(1u << bits_);
      if (++bits_ == 8) {
        bytes.push_back({value_, (after & sim::kAtn) != 0, eoi_, talkerIsDrive_, at / 1e9});
        state_ = State::Idle;
      }
    }
  } else if (clkFall && state_ == State::Ready) {
    const bool byDrive = (drive & sim::kClk) != 0;
    if (byDrive != talkerIsDrive_) {
      state_ = State::Idle;  // the other party took CLK: a turnaround, not a byte
      return;
    }
    state_ = State::Bits;
    bits_ = 0;
    value_ = 0;
  }
}

std::string BusDecoder::text() const {
  std::string s;
  char item[16];
  for (const BusByte& b : bytes) {
    if (!s.empty()) s += ' ';
    std::snprintf(item, sizeof item, b.atn ? "[%02X]" : "%02X", b.value);
    s += b.fromDrive ? "<" : "";
    s += item;
    if (b.eoi) s += '*';
  }
  return s;
}
