/*
 * Plays the drive's side of the serial bus as a state machine driven by the PC's control writes
 * and by virtual time. Each port access first runs the timers that have come due, then a write is
 * split into ATN, CLK and DATA edges that move the state on, while a read merges the lines pulled
 * by both sides. Bytes taken under ATN are collected and acted on when ATN is released, which
 * decides whether the device listens, talks or lets go. Times passed in must not run backwards,
 * since a timer that has fired is not undone.
 */
#include "bus_device.h"

#include <cstdio>

#include "link/link.h"

namespace {

constexpr uint64_t us = 1000;  // virtual time is counted in ns

// A set bit means the line is pulled, a clear bit that it is released, for writes and reads alike.
constexpr uint8_t AtnBit = 0x01;
constexpr uint8_t ClkBit = 0x02;
constexpr uint8_t DataBit = 0x08;

}  // namespace

std::string describe(const std::vector<BusByte>& bytes) {
  std::string text;
  for (const BusByte& b : bytes) {
    char one[16];
    snprintf(one, sizeof one, b.atn ? "[%02X]" : "%02X", b.value);
    if (!text.empty()) text += ' ';
    text += one;
    if (b.eoi) text += "/EOI";
  }
  return text;
}

// ATN goes first because it picks the state in which the other edges are judged: when ATN and CLK
// are released in one write after a TALK, the CLK edge must already find TxTurnaround. pc_ is
// updated before that, as the edge handlers look up DATA and ATN in it.
void FakeDrive::write(uint8_t control, uint64_t now) {
  advance(now);
  uint8_t old = pc_;
  pc_ = control;
  uint8_t changed = old ^ control;
  if (changed & AtnBit) {
    if (control & AtnBit) {
      atnPulled();
    } else {
      atnReleased();
    }
  }
  if (changed & ClkBit) clkEdge((control & ClkBit) == 0, now);
  if (changed & DataBit) dataEdge((control & DataBit) == 0, now);
}

uint8_t FakeDrive::read(uint64_t now) {
  advance(now);
  // Either side can pull a line low; it is high only when both let go.
  bool clk = (pc_ & ClkBit) != 0 || clkLow_;
  bool data = (pc_ & DataBit) != 0 || dataLow_ || holdsData;
  // The upper bits of a real control port read back as ones.
  return static_cast<uint8_t>(0xE0 | (pc_ & 0x05) | (clk ? ClkBit : 0) | (data ? DataBit : 0));
}

void FakeDrive::advance(uint64_t now) {
  // Firing may arm the next timer, which can be due as well, so a late look catches up step by
  // step. timer_ is cleared before fire() so that a timer armed there survives.
  while (timer_ && at_ <= now) {
    timer_ = false;
    fire(at_);
  }
}

// Timers lead into the state stored as the next one; the chain runs from the planned time, not
// from the moment the PC happens to look.
void FakeDrive::after(uint64_t at, uint64_t delayNs, State next) {
  timer_ = true;
  at_ = at + delayNs;
  pendingNext_ = next;
}

void FakeDrive::fire(uint64_t at) {
  state_ = pendingNext_;
  switch (state_) {
    case State::RxWaitTalker:  // frame acknowledge
      dataLow_ = true;
      break;
    case State::RxReady:
      dataLow_ = false;
      eoi_ = false;
      // If CLK is not pulled within 200 us, the talker is announcing its last byte; an earlier
      // pull cancels this timer in clkEdge().
      if (acknowledgesEoi) after(at, 200 * us, State::RxEoiPulse);
      break;
    case State::RxEoiPulse:
      dataLow_ = true;
      eoi_ = true;
      after(at, 80 * us, State::RxEoiWait);
      break;
    case State::RxEoiWait:
      dataLow_ = false;
      break;
    case State::TxBetween:  // turnaround done: take CLK, let go of DATA
      clkLow_ = true;
      dataLow_ = false;
      after(at, 100 * us, State::TxWaitListener);
      break;
    case State::TxWaitListener:
      readyToSend();
      break;
    case State::TxStart:
      clkLow_ = true;
      bit_ = 0;
      after(at, 20 * us, State::TxBitSet);
      break;
    case State::TxBitSet:
      if (static_cast<int>(sent_) == stallByte && bit_ == stallBit) {
        state_ = State::Frozen;
        break;
      }
      // Least significant bit first, with DATA pulled for a 0. One bit takes 130 us: 60 to settle,
      // 60 valid with CLK released, 10 before the next.
      dataLow_ = ((out_[sent_] >> bit_) & 1) == 0;
      after(at, 60 * us, State::TxBitValid);
      break;
    case State::TxBitValid:
      clkLow_ = false;
      after(at, 60 * us, State::TxBitEnd);
      break;
    case State::TxBitEnd:
      clkLow_ = true;
      dataLow_ = false;
      if (++bit_ < 8) {
        after(at, 10 * us, State::TxBitSet);
      } else {
        state_ = State::TxWaitAck;
      }
      break;
    default:
      break;
  }
}

// Releasing CLK offers the next byte. The state stays TxWaitListener until the PC releases DATA; a
// release made before that state was entered is not remembered.
void FakeDrive::readyToSend() {
  bool stopped = stopAfterBytes >= 0 && static_cast<int>(sent_) >= stopAfterBytes;
  if (!talkerReady) {
    state_ = State::Frozen;
  } else if (sent_ >= out_.size() || stopped) {
    letGo();  // nothing to send: CLK is never pulled again
  } else {
    clkLow_ = false;
  }
}

void FakeDrive::letGo() {
  state_ = State::Idle;
  clkLow_ = false;
  dataLow_ = false;
}

// Drops whatever was going on, even a frozen state, so a device stuck in one transfer still
// answers the next command. Pulling DATA at once tells the PC that a device is present.
void FakeDrive::atnPulled() {
  timer_ = false;
  commands_.clear();
  state_ = State::RxWaitTalker;
  clkLow_ = false;
  dataLow_ = true;
}

// The upper three bits give the kind of command and the lower five the device: 0x28 is listen for
// device 8, 0x48 talk. From 0x60 up the low four bits are the channel, so 0x6F and 0xFF both
// select 15.
void FakeDrive::command(uint8_t c) {
  int target = c & 0x1F;
  if (c == 0x3F) {
    listening_ = false;
  } else if (c == 0x5F) {
    talking_ = false;
  } else if ((c & 0xE0) == 0x20) {
    listening_ = target == device_;
    if (listening_) talking_ = false;
  } else if ((c & 0xE0) == 0x40) {
    talking_ = target == device_;
    if (talking_) listening_ = false;
  } else if (c >= 0x60) {
    channel_ = c & 0x0F;
  }
}

void FakeDrive::atnReleased() {
  timer_ = false;
  for (uint8_t c : commands_) command(c);
  if (listening_) {
    state_ = State::RxWaitTalker;  // DATA stays pulled from the last frame acknowledge
  } else if (talking_) {
    state_ = State::TxTurnaround;
    // A channel without data talks an empty sequence, which ends in letGo() once the turnaround is
    // done.
    out_ = talkData.count(channel_) ? talkData[channel_] : std::vector<uint8_t>{};
    sent_ = 0;
  } else {
    letGo();
  }
}

void FakeDrive::clkEdge(bool isReleased, uint64_t now) {
  switch (state_) {
    case State::RxWaitTalker:
      if (isReleased) {
        state_ = State::RxHoldOff;
        after(now, 20 * us, State::RxReady);
      }
      break;
    case State::RxReady:
    case State::RxEoiWait:
      if (!isReleased) {
        timer_ = false;
        state_ = State::RxBits;
        bit_ = 0;
        value_ = 0;
        jamCheck();
      }
      break;
    case State::RxBits:
      if (isReleased) {
        // A bit is sampled when CLK is released but counted when CLK is pulled again, so the
        // eighth pull completes the frame.
        if ((pc_ & DataBit) == 0) value_ |= static_cast<uint8_t>(1 << bit_);
      } else if (++bit_ == 8) {
        frameTaken(now);
      } else {
        jamCheck();
      }
      break;
    case State::TxTurnaround:
      if (isReleased && turnsAround) {
        state_ = State::TxTakeClk;
        after(now, 80 * us, State::TxBetween);
      }
      break;
    default:
      break;
  }
}

void FakeDrive::dataEdge(bool isReleased, uint64_t now) {
  switch (state_) {
    case State::TxWaitListener:
      if (!isReleased) break;
      // The last byte needs a full EOI pulse, DATA pulled and released again, before its bits
      // start.
      if (sent_ + 1 == out_.size()) {
        state_ = State::TxEoiAck;  // hold CLK released until the listener's EOI pulse
      } else {
        state_ = State::TxStartDelay;
        after(now, 40 * us, State::TxStart);
      }
      break;
    case State::TxEoiAck:
      if (!isReleased) state_ = State::TxEoiEnd;
      break;
    case State::TxEoiEnd:
      if (isReleased) {
        state_ = State::TxStartDelay;
        after(now, 30 * us, State::TxStart);
      }
      break;
    case State::TxWaitAck:
      if (!isReleased) {
        // Worked out before sent_ moves on, while it still indexes the byte just acknowledged.
        bool last = sent_ + 1 == out_.size();
        ++sent_;
        if (last) {
          letGo();
        } else {
          state_ = State::TxAcked;
          after(now, 100 * us, State::TxWaitListener);
        }
      }
      break;
    default:
      break;
  }
}

// Runs before each bit, so jamAtBit = 3 lets bits 0 to 2 through. It disarms itself, and the
// default -1 never matches.
void FakeDrive::jamCheck() {
  if (bit_ != jamAtBit) return;
  jamAtBit = -1;
  dataLow_ = true;
  state_ = State::Frozen;
}

// The byte is logged even when the acknowledge is withheld.
void FakeDrive::frameTaken(uint64_t now) {
  bool underAtn = (pc_ & AtnBit) != 0;
  received.push_back({value_, underAtn, eoi_});
  if (underAtn) commands_.push_back(value_);
  if (acknowledgesFrames) {
    state_ = State::RxAckDelay;
    after(now, 20 * us, State::RxWaitTalker);
  } else {
    state_ = State::Frozen;
  }
}

BusPlatform::BusPlatform() {
  onOut = [this](uint16_t port, uint8_t value, uint64_t at) {
    if (port != LptControlPort) return;
    control.push_back({value, at, spins, interrupts});
    if (drive != nullptr) drive->write(value, at);
  };
  onIn = [this](uint16_t port, uint64_t at) -> uint8_t {
    if (port == LptControlPort) {
      ++controlReads;
      if (!interrupts) ++readsWithInterruptsOff;
      if (drive != nullptr) return drive->read(at);
      uint8_t pc = written[port] ? lastWritten[port] : 0;
      return static_cast<uint8_t>(0xE0 | (pc & 0x0F));  // nothing on the bus: lines float high
    }
    // Any other port is taken for the status port, one above the data port: a read of 0x379 looks
    // at the last write to 0x378.
    uint16_t dataPort = static_cast<uint16_t>(port - 1);
    if (!loopBack) return 0xFF;  // an open error input floats high
    bool bit0 = written[dataPort] && (lastWritten[dataPort] & 1) != 0;
    return bit0 ? 0xFF : 0xF7;  // only bit 3 follows the loop-back
  };
}

void BusPlatform::disableInterrupts() {
  ++disables;
  FakePlatform::disableInterrupts();
}
