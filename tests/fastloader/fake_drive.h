// A scripted stand-in for the drive on the fake platform's control port, for the fast loader
// and import tests: a serial bus listener that records what the PC sends (and keeps "M-W" data
// in a RAM image), a simple talker for channel 8 after "U1", and the drive program's side of
// the fast transfer. The serial bus part runs on the fake platform's virtual clock; the fast
// transfer is served read by read: each byte is a released gap, the start state, the four pair
// states and the stop state. A sector's samples come as sent, whatever the PC's delays; the
// synchronisation pattern's samples come from the state that the PC's delays reach (see
// PatternClock), so that the synchronisation has windows to find.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "fast/program/drive_program.h"
#include "link/link.h"

namespace fakedrive {

constexpr uint8_t kAtn = 0x01, kClk = 0x02, kReset = 0x04, kData = 0x08;

// A control-port read with CLK and DATA at the given levels (RESET released, ATN released).
inline uint8_t lines(bool clkPulled, bool dataPulled) {
  return static_cast<uint8_t>(kReset | (clkPulled ? kClk : 0) | (dataPulled ? kData : 0));
}

// The four pair states of a byte as the drive puts them on CLK and DATA: (b3, b1), (b2, b0),
// (b7, b5), (b6, b4), a 1 pulling its line.
inline std::array<uint8_t, 4> pairStates(uint8_t b) {
  return {lines(b & 0x08, b & 0x02), lines(b & 0x04, b & 0x01), lines(b & 0x80, b & 0x20),
          lines(b & 0x40, b & 0x10)};
}

// One byte's reads: gap, start, four samples, stop.
inline void pushByte(std::deque<uint8_t>& reads, uint8_t b) {
  std::array<uint8_t, 4> pairs = pairStates(b);
  reads.push_back(lines(false, false));
  reads.push_back(lines(true, true));
  for (uint8_t pair : pairs) reads.push_back(pair);
  reads.push_back(lines(false, false));
}

// The check bytes of a frame as the drive program computes them over data and status: the XOR,
// and the pair (hi, lo) over GF(256) (x^8 + x^7 + x^2 + x + 1) with y^2 = y + 2 into which every
// word of two bytes goes as c := c*y + hi*(y + 1) + lo, the status and the XOR being the last
// word, multiplied by y twice at the end.
inline void addFrameChecks(uint8_t* frame) {
  auto twice = [](uint8_t v) { return static_cast<uint8_t>(v & 0x80 ? (v << 1) ^ 0x87 : v << 1); };
  uint8_t x = 0;
  for (int i = 0; i < 257; ++i) x ^= frame[i];
  frame[257] = x;
  uint8_t hi = 0, lo = 0;
  auto fold = [&](uint8_t wordHi, uint8_t wordLo) {
    const uint8_t h = static_cast<uint8_t>(hi ^ lo ^ wordHi);
    lo = static_cast<uint8_t>(twice(hi) ^ wordHi ^ wordLo);
    hi = h;
  };
  for (int i = 0; i < 258; i += 2) fold(frame[i], frame[i + 1]);
  fold(0, 0);
  fold(0, 0);
  frame[258] = hi;
  frame[259] = lo;
}

struct SectorReply {
  uint8_t data[256] = {};
  uint8_t status = 1;
  enum Fault { None, Damaged, NoAnswer, Cut } fault = None;
  int cutAfter = 0;  // Cut: bytes sent before the drive stops
  // Damaged: (frame byte, bits) flipped on the way, after the checks were made. Left empty, bit
  // 4 of byte 17.
  std::vector<std::pair<int, uint8_t>> flips;
};

// When the PC's samples of the synchronisation pattern meet the drive's states. Time counts in
// countdown iterations from the start of the start state: sample k comes after delays 0 to k and
// k + 1 reads of `readCost` each (the read that saw the start state, and one per earlier sample).
// The states begin at the drive's cycles times `perCycle`: pair 1 at 8, 2 at 16, 3 at 32, 4 at
// 40, the stop state at 46. `spoiled` pattern bytes (counted from 0 over all passes) read their
// stop state in every sample, as a stall would leave them.
struct PatternClock {
  uint32_t perCycle = 1;
  uint32_t readCost = 1;
  std::vector<long> spoiled;
};

// What the PC sent between one LISTEN and its UNLISTEN.
struct Transmission {
  uint8_t secondary = 0;
  std::vector<uint8_t> data;
  bool lastWithEoi = false;
  std::string text() const { return std::string(data.begin(), data.end()); }
};

class FakeDrive {
 public:
  // Sector contents and faults for the fast runs (attempt counts from 0 per sector).
  std::function<SectorReply(int track, int sector, int attempt)> fastSource;
  // The bytes that channel 8 talks after "U1" (fewer than 256: a short block).
  std::function<std::vector<uint8_t>(int track, int sector, int attempt)> blockSource;
  // Scripted reads of the synchronisation passes, one entry per "M-E" at $0403 (answer false:
  // the handshake is never answered), then `timedBytes` bytes of the pattern by the clock. When
  // the script has run out, every pass is the whole pattern by the clock.
  struct Pass {
    bool answer = true;
    std::deque<uint8_t> reads;
    int timedBytes = 0;
  };
  std::deque<Pass> passes;

  PatternClock clock;

  bool present = true;
  long vanishAfterFastSectors = -1;  // the drive is gone after sending this many fast sectors

  std::vector<uint8_t> atnBytes;
  std::vector<Transmission> received;
  uint8_t ram[2048] = {};
  int patternRuns = 0, readRuns = 0, handshakes = 0;
  long fastSectorsSent = 0;
  std::vector<std::pair<int, int>> fastOrder;  // (track, sector) of every answered fast sector
  std::vector<std::pair<int, int>> blockReads;

  explicit FakeDrive(FakePlatform& pc) : pc_(pc) {
    pc.onOut = [this](uint16_t port, uint8_t value, uint64_t now) {
      if (port == LptControlPort) written(value, now);
    };
    pc.onIn = [this](uint16_t port, uint64_t now) -> uint8_t {
      if (port == LptControlPort) return read(now);
      return pc_.written[port] ? pc_.lastWritten[port] : 0xFF;
    };
  }

  long patternBytesServed() const { return patternBytesServed_; }

  // Transmissions to the command channel, as text.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const Transmission& t : received) {
      if (t.secondary == 0x6F) out.push_back(t.text());
    }
    return out;
  }

 private:
  static constexpr uint64_t kUs = 1000;
  // The talker's bit: CLK pulled with the bit on DATA, then released while it is valid. Shorter
  // than a real drive's, which the PC does not mind, so that whole disks go by quickly.
  static constexpr uint64_t kBitNs = 20 * kUs, kBitValidFromNs = 12 * kUs;
  enum class Rx { Idle, WaitReady, WaitStart, Bits };
  enum class Tx { Off, Turnaround, Hold, Ready, Bits, AwaitAck, Done };
  struct FastItem {
    bool answer = true;
    std::deque<uint8_t> reads;
    int timedBytes = 0;  // pattern bytes served by the clock after `reads`
    int phase = 0;       // of the timed byte under way: gap, start, four samples, stop
    int track = 0, sector = 0;
  };

  FakePlatform& pc_;
  uint8_t control_ = kReset;
  bool devClk_ = false, devData_ = false;

  // Listener.
  Rx rx_ = Rx::Idle;
  bool underAtn_ = false, listening_ = false, talking_ = false;
  uint64_t readyAt_ = 0;
  bool eoi_ = false;
  int bitCount_ = 0;
  uint8_t value_ = 0;
  Transmission current_;

  // Talker.
  Tx tx_ = Tx::Off;
  uint64_t txAt_ = 0;
  std::vector<uint8_t> buffer_;
  size_t txPos_ = 0;
  bool ackStarted_ = false;
  bool readyForLast_ = false;
  int blockTrack_ = 0, blockSector_ = 0;
  std::vector<std::pair<int, int>> attemptsBlock_;

  // Fast transfer.
  long patternBytesServed_ = 0;
  std::deque<FastItem> items_;
  bool handshaking_ = false, dataPhase_ = false;
  std::vector<std::pair<int, int>> attemptsFast_;

  bool pcPulls(uint8_t bit) const { return (control_ & bit) != 0; }

  int countAttempt(std::vector<std::pair<int, int>>& seen, int t, int s) {
    int n = 0;
    for (auto& p : seen) n += p == std::make_pair(t, s);
    seen.push_back({t, s});
    return n;
  }

  uint8_t read(uint64_t now) {
    if (!present) return static_cast<uint8_t>(control_ & (kAtn | kClk | kData | kReset));
    if (dataPhase_) return fastRead();
    advance(now);
    uint8_t v = control_ & (kAtn | kReset);
    if (pcPulls(kClk) || devClk_) v |= kClk;
    if (pcPulls(kData) || devData_) v |= kData;
    return v;
  }

  uint8_t fastRead() {
    FastItem& item = items_.front();
    uint8_t v = 0;
    if (!item.reads.empty()) {
      v = item.reads.front();
      item.reads.pop_front();
    } else {
      v = timedRead(item);
    }
    if (item.reads.empty() && item.timedBytes == 0) finishItem();
    return static_cast<uint8_t>(v | (control_ & (kClk | kData)));
  }

  // One read of a pattern byte of $66 by the clock: its samples see the state their delays reach.
  uint8_t timedRead(FastItem& item) {
    static constexpr uint32_t kStateStarts[] = {0, 8, 16, 32, 40, 46};
    const int phase = item.phase;
    item.phase = (item.phase + 1) % 7;
    if (item.phase == 0) {
      --item.timedBytes;
      ++patternBytesServed_;
    }
    if (phase == 0 || phase == 6) return lines(false, false);
    if (phase == 1) return lines(true, true);
    bool spoiled = false;
    for (long b : clock.spoiled) spoiled = spoiled || b == patternBytesServed_;
    uint32_t at = 0;
    for (int k = 0; k <= phase - 2; ++k)
      at += static_cast<uint16_t>(SampleDelays[k]) + clock.readCost;
    int state = 0;
    while (state < 5 && at >= kStateStarts[state + 1] * clock.perCycle) ++state;
    if (spoiled || state == 5) return lines(false, false);
    if (state == 0) return lines(true, true);
    return pairStates(0x66)[state - 1];
  }

  void finishItem() {
    dataPhase_ = false;
    items_.pop_front();
    ++fastSectorsSent;
    if (vanishAfterFastSectors >= 0 && fastSectorsSent >= vanishAfterFastSectors) vanish();
  }

  void vanish() {
    present = false;
    devClk_ = devData_ = false;
    items_.clear();
    dataPhase_ = handshaking_ = false;
  }

  // Time-driven parts of the bus: the listener's EOI acknowledge and the talker's bits.
  void advance(uint64_t now) {
    if (rx_ == Rx::WaitStart && !underAtn_ && now >= readyAt_ + 200 * kUs) {
      eoi_ = true;
      devData_ = now < readyAt_ + 260 * kUs;
    }
    switch (tx_) {
      case Tx::Hold:
        if (now >= txAt_ + 80 * kUs) {
          tx_ = Tx::Ready;
          devClk_ = false;
        }
        break;
      case Tx::Bits: {
        if (now < txAt_) break;
        uint64_t p = now - txAt_;
        uint64_t bit = p / kBitNs;
        if (bit >= 8) {
          devClk_ = true;
          devData_ = false;
          tx_ = Tx::AwaitAck;
          break;
        }
        devClk_ = p % kBitNs < kBitValidFromNs;
        devData_ = ((buffer_[txPos_] >> bit) & 1) == 0;
        break;
      }
      case Tx::AwaitAck:
        if (ackStarted_ && now >= txAt_) {
          ackStarted_ = false;
          ++txPos_;
          if (txPos_ >= buffer_.size()) {
            tx_ = Tx::Done;
            devClk_ = false;
          } else {
            tx_ = Tx::Ready;
            devClk_ = false;
          }
        }
        break;
      default:
        break;
    }
  }

  void written(uint8_t value, uint64_t now) {
    uint8_t before = control_;
    control_ = value;
    if (!present) return;
    if (dataPhase_) {  // the PC took the bus back in the middle of a transfer
      items_.clear();
      dataPhase_ = false;
    }
    advance(now);
    uint8_t changed = before ^ value;
    if (changed & kAtn) pcPulls(kAtn) ? atnPulled() : atnReleased(now);
    if (changed & kClk) pcPulls(kClk) ? clkPulled() : clkReleased(now);
    if (changed & kData) pcPulls(kData) ? dataPulled(now) : dataReleased(now);
  }

  void atnPulled() {
    underAtn_ = true;
    items_.clear();
    handshaking_ = false;
    tx_ = Tx::Off;
    ackStarted_ = readyForLast_ = false;
    devClk_ = false;
    devData_ = true;
    rx_ = Rx::WaitReady;
  }

  void atnReleased(uint64_t now) {
    underAtn_ = false;
    if (listening_) {
      rx_ = Rx::WaitReady;
      devData_ = true;
    } else if (talking_) {
      rx_ = Rx::Idle;
      devData_ = false;
      tx_ = Tx::Turnaround;
      txAt_ = now;
    } else {
      rx_ = Rx::Idle;
      devData_ = false;
    }
  }

  void clkPulled() {
    if (rx_ == Rx::WaitStart) {
      rx_ = Rx::Bits;
      bitCount_ = 0;
      value_ = 0;
      devData_ = false;
    } else if (rx_ == Rx::Bits && bitCount_ == 8) {
      devData_ = true;
      rx_ = Rx::WaitReady;
      byteReceived(value_, eoi_);
    } else if (rx_ == Rx::Idle && !underAtn_ && !listening_ && !talking_ && !items_.empty()) {
      ++handshakes;
      handshaking_ = true;
      if (items_.front().answer) devData_ = true;
    }
  }

  void clkReleased(uint64_t now) {
    if (rx_ == Rx::WaitReady) {
      devData_ = false;
      readyAt_ = now;
      eoi_ = false;
      rx_ = Rx::WaitStart;
    } else if (rx_ == Rx::Bits && bitCount_ < 8) {
      if (!pcPulls(kData)) value_ |= static_cast<uint8_t>(1 << bitCount_);
      ++bitCount_;
    } else if (tx_ == Tx::Turnaround) {
      tx_ = Tx::Hold;
      txAt_ = now;
      devClk_ = true;
    } else if (handshaking_) {
      handshaking_ = false;
      if (items_.front().answer) {
        devData_ = false;
        if (items_.front().track != 0) {
          fastOrder.push_back({items_.front().track, items_.front().sector});
        }
        dataPhase_ = !items_.front().reads.empty() || items_.front().timedBytes > 0;
        if (!dataPhase_) finishItem();
      } else {
        items_.pop_front();  // the PC gave up; this stand-in goes on with the next sector
      }
    }
  }

  // The listener's frame acknowledge; the next byte follows after a pause.
  void dataPulled(uint64_t now) {
    if (tx_ != Tx::AwaitAck) return;
    ackStarted_ = true;
    txAt_ = now + 30 * kUs;
  }

  void dataReleased(uint64_t now) {
    if (tx_ != Tx::Ready || txPos_ >= buffer_.size()) return;
    bool last = txPos_ + 1 == buffer_.size();
    if (!last) {
      tx_ = Tx::Bits;
      txAt_ = now + 40 * kUs;
      return;
    }
    // The last byte: hold CLK released until the listener's EOI pulse has come and gone.
    if (!readyForLast_) {
      readyForLast_ = true;
      return;
    }
    readyForLast_ = false;
    tx_ = Tx::Bits;
    txAt_ = now + 30 * kUs;
  }

  void byteReceived(uint8_t value, bool eoi) {
    if (underAtn_) {
      atnBytes.push_back(value);
      atnCommand(value);
      return;
    }
    if (listening_) {
      current_.data.push_back(value);
      current_.lastWithEoi = eoi;
    }
  }

  void atnCommand(uint8_t value) {
    if (value == 0x28) {
      listening_ = true;
      talking_ = false;
      current_ = Transmission{};
    } else if (value == 0x3F) {
      if (listening_) {
        received.push_back(current_);
        execute(current_);
      }
      listening_ = false;
    } else if (value == 0x48) {
      talking_ = true;
      listening_ = false;
    } else if (value == 0x5F) {
      talking_ = false;
      tx_ = Tx::Off;
    } else if ((value & 0xE0) == 0x20 || (value & 0xE0) == 0x40) {
      listening_ = talking_ = false;  // another device
    } else if (listening_) {
      current_.secondary = value;
    } else if (talking_) {
      talkChannel(value & 0x0F);
    }
  }

  void talkChannel(int channel) {
    buffer_.clear();
    txPos_ = 0;
    if (channel == 8 && blockSource) {
      buffer_ = blockSource(blockTrack_, blockSector_,
                            countAttempt(attemptsBlock_, blockTrack_, blockSector_));
    }
    if (channel == 15) {
      const std::string status = "00, OK,00,00\r";
      buffer_.assign(status.begin(), status.end());
    }
    readyForLast_ = false;
  }

  void execute(const Transmission& t) {
    if (t.secondary != 0x6F || t.data.size() < 3) return;
    std::string head = t.text().substr(0, 3);
    const std::vector<uint8_t>& d = t.data;
    if (head == "M-W" && d.size() >= 6) {
      unsigned address = d[3] | (d[4] << 8);
      for (size_t i = 0; i < d[5] && 6 + i < d.size(); ++i) ram[(address + i) & 0x7FF] = d[6 + i];
    } else if (head == "M-E" && d.size() >= 5) {
      // The DOS keeps the command at $0200, where a run reads its parameters.
      for (size_t i = 0; i < d.size() && i < 42; ++i) ram[0x200 + i] = d[i];
      unsigned address = d[3] | (d[4] << 8);
      if (address == 0x0403) startPattern();
      if (address == 0x0400) startRead();
    } else if (t.text().rfind("U1", 0) == 0) {
      int track = 0, sector = 0;
      sscanf(t.text().c_str(), "U1: 8 0 %d %d", &track, &sector);
      blockTrack_ = track;
      blockSector_ = sector;
      blockReads.push_back({track, sector});
    }
  }

  void startPattern() {
    ++patternRuns;
    FastItem item;
    if (!passes.empty()) {
      item.answer = passes.front().answer;
      item.reads = std::move(passes.front().reads);
      item.timedBytes = passes.front().timedBytes;
      passes.pop_front();
    } else {
      item.timedBytes = 256;
    }
    items_.push_back(std::move(item));
  }

  // The drive program's stepping: next := next + step, less the count once when it reaches it.
  void startRead() {
    ++readRuns;
    int track = ram[kParamTrack];
    int total = ram[kParamCount];
    for (int left = ram[kParamCount]; left > 0; --left) {
      int sector = ram[kParamSector];
      items_.push_back(sectorItem(track, sector));
      int next = (sector + ram[kParamStep]) & 0xFF;
      if (next >= total) next -= total;
      ram[kParamSector] = static_cast<uint8_t>(next);
    }
    ram[kParamCount] = 0;
  }

  FastItem sectorItem(int track, int sector) {
    FastItem item;
    item.track = track;
    item.sector = sector;
    SectorReply r;
    if (fastSource) r = fastSource(track, sector, countAttempt(attemptsFast_, track, sector));
    item.answer = r.fault != SectorReply::NoAnswer;
    uint8_t bytes[kSectorFrameLength];
    memcpy(bytes, r.data, 256);
    bytes[256] = r.status;
    addFrameChecks(bytes);
    if (r.fault == SectorReply::Damaged) {
      if (r.flips.empty()) r.flips = {{17, 0x10}};
      for (const auto& [at, bits] : r.flips) bytes[at] ^= bits;
    }
    int n = r.fault == SectorReply::Cut ? r.cutAfter : kSectorFrameLength;
    for (int i = 0; i < n; ++i) pushByte(item.reads, bytes[i]);
    if (!item.reads.empty()) item.reads[0] = lines(false, true);  // DATA pulled by the setup
    return item;
  }
};

}  // namespace fakedrive
