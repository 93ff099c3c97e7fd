// The simulated drive's timing as the PC sees it, on the DOS model and on the drive's own ROM
// side by side: the program's own link functions run on the simulated PC, every change of the
// bus lines is kept with who pulled what, and each measure is read off that trace (or off the
// PC's clock). The ROM drive is the truth; the model is meant to stay within 10 % of it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "drive/drive.h"
#include "fake_platform.h"
#include "fast/fast.h"
#include "image/image.h"
#include "link/link.h"
#include "shell/platform.h"
#include "shell/shell.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

using sim::Nanos;

// ---- What the bus did ----

struct Change {
  Nanos at;
  uint8_t pc, drive;  // the lines each party pulls from then on
};

// Every change of the lines from the moment it is attached.
class LineTrace {
 public:
  explicit LineTrace(sim::SerialBus& bus) : last_{0, bus.pcPulls(), bus.drivePulls()} {
    bus.setObserver([this](Nanos at, uint8_t pc, uint8_t drive) {
      if (pc != last_.pc || drive != last_.drive) changes.push_back(last_ = {at, pc, drive});
    });
  }
  std::vector<Change> changes;

  // The first change at or after `from` where `who` (the PC or the drive) pulls `line` when
  // `pulls` is true or lets go of it when false; kNever when none.
  Nanos next(Nanos from, bool drive, uint8_t line, bool pulls) const {
    uint8_t before = stateAt(from, drive);
    for (const Change& c : changes) {
      if (c.at < from) continue;
      const uint8_t now = drive ? c.drive : c.pc;
      const bool was = (before & line) != 0, is = (now & line) != 0;
      if (was != is && is == pulls) return c.at;
      before = now;
    }
    return sim::kNever;
  }
  // The last such change at or before `until`; kNever when none.
  Nanos last(Nanos until, bool drive, uint8_t line, bool pulls) const {
    Nanos found = sim::kNever;
    uint8_t before = 0;
    for (const Change& c : changes) {
      if (c.at > until) break;
      const uint8_t now = drive ? c.drive : c.pc;
      if (((before & line) != 0) != ((now & line) != 0) && ((now & line) != 0) == pulls) {
        found = c.at;
      }
      before = now;
    }
    return found;
  }

 private:
  uint8_t stateAt(Nanos t, bool drive) const {
    uint8_t s = 0;
    for (const Change& c : changes) {
      if (c.at >= t) break;
      s = drive ? c.drive : c.pc;
    }
    return s;
  }
  Change last_;
};

bool pulls(uint8_t lines, uint8_t line) {
  return (lines & line) != 0;
}

// One byte as the trace shows it; times in ns, 0 where it did not happen.
struct TracedByte {
  Nanos ready = 0;          // the talker let go of CLK: ready to send
  Nanos listenerReady = 0;  // the listener let go of DATA
  Nanos eoiPulse = 0, eoiPulseEnd = 0;
  Nanos firstClk = 0;  // the talker pulled CLK: the bits follow
  Nanos bitValid[8] = {}, bitEnd[8] = {};
  Nanos ack = 0;  // the listener pulled DATA after the eighth bit
  bool underAtn = false;
};

// The bytes a talker (the drive, or the PC) sent, decoded from the line changes: each starts
// when the talker lets go of CLK, and any change of ATN starts over.
std::vector<TracedByte> tracedBytes(const LineTrace& trace, bool driveTalks, Nanos from = 0,
                                    Nanos to = sim::kNever) {
  enum class State { Idle, Ready, Bits, Ack } state = State::Idle;
  std::vector<TracedByte> out;
  TracedByte b;
  int bit = 0;
  uint8_t pc = 0, drive = 0;
  for (const Change& c : trace.changes) {
    const uint8_t talkerBefore = driveTalks ? drive : pc, listenerBefore = driveTalks ? pc : drive;
    const uint8_t talker = driveTalks ? c.drive : c.pc, listener = driveTalks ? c.pc : c.drive;
    const bool atnChanged = pulls(pc, sim::kAtn) != pulls(c.pc, sim::kAtn);
    pc = c.pc;
    drive = c.drive;
    if (c.at < from || c.at > to) continue;
    if (atnChanged) state = State::Idle;
    const bool clkLet = pulls(talkerBefore, sim::kClk) && !pulls(talker, sim::kClk);
    const bool clkPulled = !pulls(talkerBefore, sim::kClk) && pulls(talker, sim::kClk);
    const bool dataLet = pulls(listenerBefore, sim::kData) && !pulls(listener, sim::kData);
    const bool dataPulled = !pulls(listenerBefore, sim::kData) && pulls(listener, sim::kData);
    switch (state) {
      case State::Idle:
        if (clkLet) {
          b = TracedByte{};
          b.ready = c.at;
          b.underAtn = pulls(c.pc, sim::kAtn);
          if (!pulls(listener, sim::kData)) b.listenerReady = c.at;
          state = State::Ready;
        }
        break;
      case State::Ready:
        if (dataLet && !b.listenerReady) b.listenerReady = c.at;
        if (dataLet && b.eoiPulse) b.eoiPulseEnd = c.at;
        if (dataPulled && b.listenerReady) b.eoiPulse = c.at;
        if (clkPulled) {
          b.firstClk = c.at;
          bit = 0;
          state = State::Bits;
        }
        break;
      case State::Bits:
        // The 1541 takes CLK while the listener's EOI pulse still holds DATA.
        if (dataLet && b.eoiPulse && !b.eoiPulseEnd) b.eoiPulseEnd = c.at;
        if (clkLet) b.bitValid[bit] = c.at;
        if (clkPulled && b.bitValid[bit]) b.bitEnd[bit++] = c.at;
        if (bit == 8) state = State::Ack;
        break;
      case State::Ack:
        if (dataPulled) {
          b.ack = c.at;
          out.push_back(b);
          state = State::Idle;
        }
        break;
    }
  }
  return out;
}

// ---- Statistics ----

struct Stat {
  double sum = 0, min = 0, max = 0;
  int n = 0;
  void add(double v) {
    if (n == 0 || v < min) min = v;
    if (n == 0 || v > max) max = v;
    sum += v;
    ++n;
  }
  double mean() const { return n ? sum / n : 0; }
};

double us(Nanos d) {
  return static_cast<double>(d) / 1e3;
}
double ms(Nanos d) {
  return static_cast<double>(d) / 1e6;
}

using Results = std::map<std::string, Stat>;

// ---- The runs ----

d64::Builder randomDisk() {
  d64::Builder disk("TIMING", "TM");
  for (int t = 1; t <= 35; ++t) {
    if (t == 18) continue;
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) disk.fillRandom(t, s, 5);
  }
  return disk;
}

// A freshly started simulated PC and drive, after the link's start-up, with the line trace
// attached (or not: the imports' host time is measured without its cost).
struct Rig {
  explicit Rig(const std::vector<uint8_t>* rom, const d64::Builder& disk = randomDisk(),
               bool traced = true)
      : fixture(config(rom, disk)) {
    if (traced) trace.emplace(fixture.pc().bus());
    fixture.startLink();
  }
  static simhost::SimConfig config(const std::vector<uint8_t>* rom, const d64::Builder& disk) {
    simhost::SimConfig c = defaultSimConfig();
    std::string reason;
    c.disk.load(disk.image(), &reason);
    c.rom = rom ? *rom : std::vector<uint8_t>();
    return c;
  }
  Nanos now() { return fixture.pc().now(); }
  const LineTrace& lines() const { return *trace; }
  SimFixture fixture;
  std::optional<LineTrace> trace;
};

// A small deterministic sequence, so that both drives see the same requests.
struct Sequence {
  uint32_t state = 12345;
  int below(int n) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<uint32_t>(n));
  }
};

// Reads the error channel's message (the PC asks it after every command); returns its number.
int readStatus() {
  busTalk(8, 15);
  int number = 0, digits = 0;
  for (int value = receiveByte(); value >= 0; value = receiveByte()) {
    if (digits < 2 && value >= '0' && value <= '9') number = number * 10 + (value - '0');
    ++digits;
    if (EoiFlag) break;
  }
  busUntalk();
  return number;
}

// How long the drive took to answer the TALK that asks its status after a command (it serves
// the bus again only once the command is done): from the ATN release after the command's
// UNLISTEN to the drive letting go of DATA under the TALK's ATN, in ns. The status's number goes
// to *status.
Nanos answerTime(Rig& r, int* status) {
  const Nanos returned = r.now();
  const Nanos unlisten = r.lines().last(returned, false, sim::kAtn, false);
  const int number = readStatus();
  if (status) *status = number;
  return r.lines().next(returned + sim::kMilli, true, sim::kData, false) - unlisten;
}

Nanos commandTime(Rig& r, const char* command, int* status = nullptr) {
  sendString(8, 15, command);
  return answerTime(r, status);
}

// U1 of a sector into the buffer of channel 8, then its 256 bytes read: the U1's time and when
// the talk of the buffer began.
struct BlockRead {
  Nanos took;
  Nanos talkFrom;
  int status;
};
BlockRead blockRead(Rig& r, int track, int sector) {
  sendString(8, 15, "B-P 8 0");
  char command[32];
  std::snprintf(command, sizeof command, "U1: 8 0 %d %d", track, sector);
  int status = 0;
  const Nanos took = commandTime(r, command, &status);
  const Nanos talkFrom = r.now();
  busTalk(8, 8);
  for (int i = 0; i < 256 && receiveByte() >= 0 && EoiFlag == 0; ++i) {
  }
  busUntalk();
  return {took, talkFrom, status};
}

// The drive as talker: a buffer after U1, and the directory listing.
void talkerRun(const std::vector<uint8_t>* rom, Results& out) {
  Rig r(rom);
  openChannel(8, 8, "#");
  blockRead(r, 18, 0);
  Sequence seq;
  for (int i = 0; i < 3; ++i) {
    const Nanos from = r.now();
    const BlockRead read = blockRead(r, 17, seq.below(21));
    for (const TracedByte& b : tracedBytes(r.lines(), true, from)) {
      if (!b.eoiPulse) out["talk.tne"].add(us(b.firstClk - b.listenerReady));
      out["talk.setup"].add(us(b.bitValid[0] - b.firstClk));
      for (int k = 1; k < 8; ++k) out["talk.setup"].add(us(b.bitValid[k] - b.bitEnd[k - 1]));
      for (int k = 0; k < 8; ++k) out["talk.valid"].add(us(b.bitEnd[k] - b.bitValid[k]));
    }
    std::vector<TracedByte> bytes = tracedBytes(r.lines(), true, read.talkFrom);
    for (size_t k = 1; k + 1 < bytes.size(); ++k) {
      out["talk.byte"].add(us(bytes[k].ready - bytes[k - 1].ready));
      out["talk.between"].add(us(bytes[k].ready - bytes[k - 1].ack));
    }
    if (!bytes.empty() && bytes.back().eoiPulseEnd) {
      const TracedByte& b = bytes.back();
      out["talk.eoiClk"].add(us(b.firstClk - b.eoiPulse));
      out["talk.afterEoi"].add(us(b.bitValid[0] - b.eoiPulseEnd));
    }
  }
  closeChannel(8, 8);
  const Nanos from = r.now();
  openChannel(8, 0, "$");
  busTalk(8, 0);
  while (receiveByte() >= 0 && EoiFlag == 0) {
  }
  busUntalk();
  closeChannel(8, 0);
  std::vector<TracedByte> bytes = tracedBytes(r.lines(), true, from);
  for (size_t k = 1; k + 1 < bytes.size(); ++k) {
    out["talk.dirByte"].add(us(bytes[k].ready - bytes[k - 1].ready));
  }
}

// The drive as listener: an M-W of 32 bytes on channel 15, and data into a buffer channel.
void listenerRun(const std::vector<uint8_t>* rom, Results& out) {
  Rig r(rom);
  openChannel(8, 8, "#");
  uint8_t mw[38] = {'M', '-', 'W', 0x00, 0x05, 32};
  for (int i = 0; i < 32; ++i) mw[6 + i] = static_cast<uint8_t>(i * 7);
  for (const int channel : {15, 8}) {
    for (int round = 0; round < 3; ++round) {
      const Nanos from = r.now();
      if (channel == 15) {
        sendBuffer(8, 15, mw, sizeof mw);
      } else {
        sendBuffer(8, 8, mw + 6, 32);
      }
      const std::string key = channel == 15 ? "listen.c15" : "listen.c8";
      std::vector<TracedByte> bytes = tracedBytes(r.lines(), false, from);
      for (size_t k = 0; k < bytes.size(); ++k) {
        const TracedByte& b = bytes[k];
        if (b.underAtn) {
          // The byte after the first under the same ATN: the first waits for the DOS to take
          // over, and for whatever keeps it busy.
          if (k > 0 && bytes[k - 1].underAtn && b.ready - bytes[k - 1].ack < 5 * sim::kMilli) {
            out["listen.readyAtn"].add(us(b.listenerReady - b.ready));
          }
          continue;
        }
        out["listen.frameAck"].add(us(b.ack - b.bitEnd[7]));
        if (b.eoiPulse) {
          out["listen.eoiTimeout"].add(us(b.eoiPulse - b.listenerReady));
          out["listen.eoiPulse"].add(us(b.eoiPulseEnd - b.eoiPulse));
          continue;
        }
        if (k > 0 && !bytes[k - 1].underAtn && !bytes[k - 1].eoiPulse) {
          out[key + ".ready"].add(us(b.listenerReady - b.ready));
          out[key + ".byte"].add(us(b.ready - bytes[k - 1].ready));
        }
      }
      readStatus();
    }
  }
}

// ATN: how soon the DOS takes over from the ATN-acknowledge gate (the acknowledge bit set),
// from idle and while it talks; the turnaround after TALK; a TALK with nothing to send.
void atnRun(const std::vector<uint8_t>* rom, Results& out) {
  Rig r(rom);
  const sim::Via6522& port = r.fixture.drive().serialPort();
  auto acknowledged = [&port] { return (port.portBDriven() & 0x10) != 0; };
  auto awaitAcknowledge = [&](const char* key) {
    const Nanos start = r.now();
    while (!acknowledged() && r.now() - start < 5 * sim::kMilli) clkReleased();
    out[key].add(us(r.now() - start));
  };
  Sequence seq;
  for (int i = 0; i < 120; ++i) {
    platform().delayMs(20 + static_cast<unsigned>(seq.below(30)));
    for (int k = seq.below(400); k > 0; --k) clkReleased();  // any phase of the idle loop
    setAtn(pulled);
    setClk(pulled);
    awaitAcknowledge("atn.idle");
    sendAtnByte(0x3F);
    releaseAll();
  }
  for (int i = 0; i < 8; ++i) {
    const Nanos from = r.now();
    busTalk(8, 15);
    const Nanos released = r.lines().next(from, false, sim::kAtn, false);
    out["atn.turnaround"].add(us(r.lines().next(released, true, sim::kClk, true) - released));
    for (int k = 0; k <= i % 3; ++k) receiveByte();
    setClk(pulled);
    setAtn(pulled);
    awaitAcknowledge("atn.talking");
    sendAtnByte(0x5F);
    releaseAll();
    readStatus();
  }
  // Channel 3 was never opened: the drive has nothing to send.
  for (int i = 0; i < 3; ++i) {
    const Nanos from = r.now();
    const size_t errors = r.fixture.console().transcript.size();
    busTalk(8, 3);
    const int value = receiveByte();
    busUntalk();
    const Nanos released = r.lines().next(from, false, sim::kAtn, false);
    const Nanos clk = r.lines().next(released, true, sim::kClk, true);
    const Nanos clkEnd = r.lines().next(clk, true, sim::kClk, false);
    if (clk != sim::kNever) out["atn.emptyClk"].add(us(clk - released));
    if (clkEnd != sim::kNever) out["atn.emptyHold"].add(us(clkEnd - clk));
    out["atn.emptyPc"].add(ms(r.now() - from));
    const std::string said = r.fixture.console().transcript.substr(errors);
    out["atn.emptyRd01"].add(value < 0 && said.find("RD01") != std::string::npos ? 1 : 0);
    out["atn.emptyRd04"].add(said.find("RD04") != std::string::npos ? 1 : 0);
  }
}

// Block reads: on the track the head is on, to the next track, 17 tracks away, with the motor
// stopped; a routine started with M-E.
void jobRun(const std::vector<uint8_t>* rom, Results& out) {
  Rig r(rom);
  openChannel(8, 8, "#");
  blockRead(r, 18, 0);
  Sequence seq;
  for (int i = 0; i < 60; ++i) {
    platform().delayMs(static_cast<unsigned>(seq.below(200)));
    out["job.sameTrack"].add(ms(blockRead(r, 18, seq.below(19)).took));
  }
  for (int i = 0; i < 20; ++i) {
    blockRead(r, 18, seq.below(19));
    platform().delayMs(static_cast<unsigned>(seq.below(200)));
    out["job.nextTrack"].add(ms(blockRead(r, 19, seq.below(19)).took));
  }
  for (int i = 0; i < 6; ++i) {
    platform().delayMs(static_cast<unsigned>(seq.below(200)));
    const int track = (i & 1) ? 18 : 35;
    out["job.farTrack"].add(ms(blockRead(r, track, seq.below(17)).took));
  }
  for (int i = 0; i < 4; ++i) {
    platform().delayMs(6000 + static_cast<unsigned>(seq.below(200)));
    out["job.motorOff"].add(ms(blockRead(r, 18, seq.below(19)).took));
  }
  // A routine that pulls CLK at once, waits about 1.3 ms and lets go again.
  const uint8_t routine[] = {0xA9, 0x08, 0x8D, 0x00, 0x18, 0xA2, 0x00, 0xCA,
                             0xD0, 0xFD, 0xA9, 0x00, 0x8D, 0x00, 0x18, 0x60};
  uint8_t mw[6 + sizeof routine] = {'M', '-', 'W', 0x00, 0x05, sizeof routine};
  std::memcpy(mw + 6, routine, sizeof routine);
  sendBuffer(8, 15, mw, sizeof mw);
  readStatus();
  for (int i = 0; i < 5; ++i) {
    const uint8_t me[] = {'M', '-', 'E', 0x00, 0x05};
    sendBuffer(8, 15, me, sizeof me);
    const Nanos sent = r.lines().last(r.now(), false, sim::kAtn, false);
    readStatus();
    out["job.meStart"].add(us(r.lines().next(sent, true, sim::kClk, true) - sent));
    platform().delayMs(static_cast<unsigned>(seq.below(50)));
  }
}

// The fast loader: every sector of the disk.
void fastRun(const std::vector<uint8_t>* rom, Results& out) {
  Rig r(rom);
  commandTime(r, "I");  // the drive program's jobs need the disk's ID, as the DOS reads it
  installFastLoader(8);
  uint8_t frame[kSectorFrameLength];
  const Nanos start = r.now();
  for (int t = 1; t <= 35; ++t) {
    const Nanos trackStart = r.now();
    fastStartTrack(8, t, 0, SectorsPerTrack[t - 1], TrackInterleave[t - 1]);
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) fastReadSector(frame);
    out["fast.track"].add(ms(r.now() - trackStart) / SectorsPerTrack[t - 1]);
  }
  out["fast.sector"].add(ms(r.now() - start) / 683);
}

// What a read error costs through U1, by the image's error code: one damaged sector on each of
// a few tracks, read after a good sector of its track.
void errorRun(const std::vector<uint8_t>* rom, Results& out) {
  const uint8_t codes[] = {0x02, 0x03, 0x04, 0x05, 0x06, 0x09, 0x0B};
  d64::Builder disk = randomDisk();
  for (int i = 0; i < 7; ++i) disk.setErrorCode(3 + 2 * i, 10, codes[i]);
  Rig r(rom, disk);
  openChannel(8, 8, "#");
  for (int i = 0; i < 7; ++i) {
    blockRead(r, 3 + 2 * i, 0);  // the head on the track and the DOS at rest
    char key[24];
    std::snprintf(key, sizeof key, "error.%02X", codes[i]);
    const BlockRead read = blockRead(r, 3 + 2 * i, 10);
    out[key].add(ms(read.took) / 1000);
    out[std::string(key) + ".status"].add(read.status);
  }
}

// Commands without disk work, after the drive was initialized by its first "#" (which is timed
// on a few fresh drives, at other moments of the disk's turn).
void smallCommandRun(const std::vector<uint8_t>* rom, Results& out) {
  for (unsigned i = 1; i < 6; ++i) {
    Rig fresh(rom);
    platform().delayMs(37 * i);
    openChannel(8, 8, "#");
    out["small.first"].add(ms(answerTime(fresh, nullptr)));
  }
  Rig r(rom);
  openChannel(8, 8, "#");
  readStatus();
  openChannel(8, 9, "#");
  out["small.open"].add(ms(answerTime(r, nullptr)));
  out["small.bp"].add(ms(commandTime(r, "B-P 8 0")));
  uint8_t mw[38] = {'M', '-', 'W', 0x00, 0x05, 32};
  sendBuffer(8, 15, mw, sizeof mw);
  out["small.mw"].add(ms(answerTime(r, nullptr)));
  out["small.syntax"].add(ms(commandTime(r, "XYZ")));
  out["small.badTrack"].add(ms(commandTime(r, "U1: 8 0 99 0")));
}

// A stream opened on a channel and talked to its end: the OPEN's answer and the whole talk.
void talkStream(Rig& r, int channel, const char* name, const std::string& key, Results& out) {
  openChannel(8, channel, name);
  out[key + ".open"].add(ms(answerTime(r, nullptr)));
  const Nanos from = r.now();
  busTalk(8, channel);
  while (receiveByte() >= 0 && EoiFlag == 0) {
  }
  busUntalk();
  out[key + ".talk"].add(ms(r.now() - from) / 1000);
  closeChannel(8, channel);
}

// Streams whose sectors the drive reads as it talks them: a full directory (144 entries in 18
// sectors) and a file of 21 blocks.
void streamRun(const std::vector<uint8_t>* rom, Results& out) {
  d64::Builder full("FULL", "FD");
  full.fillDirectory();
  Rig r(rom, full);
  commandTime(r, "I");
  talkStream(r, 0, "$", "stream.dir", out);
  d64::Builder file("FILE", "FI");
  file.addFile("BIG", d64::kClosed | d64::kPrg, std::vector<uint8_t>(20 * 254 + 100, 0x5A));
  Rig f(rom, file);
  commandTime(f, "I");
  talkStream(f, 2, "BIG", "stream.file", out);
}

// Disk commands that keep the drive busy: I, V on a nearly full disk, S of a file, N.
void commandRun(const std::vector<uint8_t>* rom, Results& out) {
  d64::Builder disk("FULL", "FL");
  for (int i = 0; i < 30; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%02d", i);
    std::vector<uint8_t> content(20 * 254 + 100, static_cast<uint8_t>(i));
    disk.addFile(name, d64::kClosed | d64::kPrg, content);
  }
  {
    Rig r(rom, disk);
    out["cmd.I"].add(ms(commandTime(r, "I")));
    out["cmd.V"].add(ms(commandTime(r, "V")) / 1000);
    out["cmd.S"].add(ms(commandTime(r, "S:FILE07")) / 1000);
  }
  Rig r(rom, disk);
  commandTime(r, "I");
  out["cmd.N"].add(ms(commandTime(r, "N:NEW,NW")) / 1000);
}

void importIn(Rig& r, int mode) {
  // In the bench's own folder, and gone before the next import.
  char name[40];
  std::snprintf(name, sizeof name, "timing-%d.d64", mode);
  r.fixture.console().words.push_back(name);
  r.fixture.console().keys.push_back(13);  // the key after "Transfer finished."
  importDisk(8, mode);
  std::remove(name);
}

// The three imports of a disk a third full.
void importRun(const std::vector<uint8_t>* rom, Results& out) {
  d64::Builder disk = randomDisk();
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      if (t != 18) disk.setAllocated(t, s, (s % 3) == 0);
    }
  }
  const struct {
    const char* key;
    int mode;
  } modes[] = {{"import.A", AllocatedOnly}, {"import.F", FullNormal}, {"import.I", FullHighSpeed}};
  for (const auto& m : modes) {
    Rig r(rom, disk, false);
    const Nanos start = r.now();
    const auto host = std::chrono::steady_clock::now();
    importIn(r, m.mode);
    out[m.key].add(ms(r.now() - start) / 1000);
    out[std::string(m.key) + ".host"].add(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - host).count());
  }
}

// ---- The table ----

struct Row {
  const char* key;
  const char* what;
  const char* unit;
};

const Row kRows[] = {
    {nullptr, "Drive as talker (drive to PC)", ""},
    {"talk.byte", "byte of a buffer after U1, ready to ready", "us"},
    {"talk.dirByte", "byte of the directory listing", "us"},
    {"talk.setup", "bit: CLK pulled, bit set up", "us"},
    {"talk.valid", "bit: CLK released, bit valid", "us"},
    {"talk.tne", "Tne: listener ready to CLK pulled", "us"},
    {"talk.between", "listener's acknowledge to the next ready", "us"},
    {"talk.eoiClk", "EOI: the listener's pulse begun to CLK pulled", "us"},
    {"talk.afterEoi", "EOI: the end of the pulse to the first bit", "us"},
    {nullptr, "Drive as listener (PC to drive)", ""},
    {"listen.c15.byte", "byte of an M-W on channel 15", "us"},
    {"listen.c8.byte", "byte into a buffer channel", "us"},
    {"listen.c15.ready", "talker ready to listener ready, channel 15", "us"},
    {"listen.c8.ready", "talker ready to listener ready, buffer", "us"},
    {"listen.readyAtn", "talker ready to listener ready, under ATN", "us"},
    {"listen.frameAck", "frame acknowledge after the eighth bit", "us"},
    {"listen.eoiTimeout", "EOI timeout (ready to the DATA pulse)", "us"},
    {"listen.eoiPulse", "EOI pulse", "us"},
    {nullptr, "ATN", ""},
    {"atn.idle", "ATN response from idle (acknowledge set)", "us"},
    {"atn.talking", "ATN response while talking", "us"},
    {"atn.turnaround", "turnaround: ATN released to CLK pulled", "us"},
    {"atn.emptyClk", "TALK, nothing to send: CLK pulled after ATN", "us"},
    {"atn.emptyHold", "TALK, nothing to send: CLK held", "us"},
    {"atn.emptyPc", "TALK, nothing to send: the PC's first byte", "ms"},
    {"atn.emptyRd01", "  ... share ending in a read timeout (RD01)", ""},
    {"atn.emptyRd04", "  ... share ending in no turnaround (RD04)", ""},
    {nullptr, "Disk and job loop (command's UNLISTEN to the drive's answer)", ""},
    {"job.sameTrack", "U1, sector on the current track", "ms"},
    {"job.nextTrack", "U1, sector on the next track", "ms"},
    {"job.farTrack", "U1, sector 17 tracks away", "ms"},
    {"job.motorOff", "U1 after 6 s idle (motor stopped)", "ms"},
    {"fast.sector", "fast loader, per sector of the disk", "ms"},
    {"fast.track", "fast loader, per sector by track", "ms"},
    {"job.meStart", "M-E: UNLISTEN to the routine's first store", "us"},
    {"error.02", "U1 of a sector with error $02", "s"},
    {"error.02.status", "  ... the error it reports", ""},
    {"error.03", "U1 of a sector with error $03", "s"},
    {"error.03.status", "  ... the error it reports", ""},
    {"error.04", "U1 of a sector with error $04", "s"},
    {"error.04.status", "  ... the error it reports", ""},
    {"error.05", "U1 of a sector with error $05", "s"},
    {"error.05.status", "  ... the error it reports", ""},
    {"error.06", "U1 of a sector with error $06", "s"},
    {"error.06.status", "  ... the error it reports", ""},
    {"error.09", "U1 of a sector with error $09", "s"},
    {"error.09.status", "  ... the error it reports", ""},
    {"error.0B", "U1 of a sector with error $0B", "s"},
    {"error.0B.status", "  ... the error it reports", ""},
    {"cmd.I", "I (initialize)", "ms"},
    {"cmd.V", "V on a disk of 30 files, 630 blocks", "s"},
    {"cmd.S", "S: of one file of 21 blocks", "s"},
    {"cmd.N", "N:name,id (format)", "s"},
    {"small.first", "the first \"#\" after power-on (initializes)", "ms"},
    {"small.open", "\"#\" afterwards", "ms"},
    {"small.bp", "B-P", "ms"},
    {"small.mw", "M-W of 32 bytes", "ms"},
    {"small.syntax", "a command not understood (31)", "ms"},
    {"small.badTrack", "U1 of track 99 (66)", "ms"},
    {nullptr, "Streams the drive reads as it talks them (OPEN to the answer; the whole talk)", ""},
    {"stream.dir.open", "\"$\" of a full directory (18 sectors): OPEN", "ms"},
    {"stream.dir.talk", "  ... its 4,672 bytes", "s"},
    {"stream.file.open", "a file of 21 blocks: OPEN", "ms"},
    {"stream.file.talk", "  ... its 5,180 bytes", "s"},
    {nullptr, "Imports of a disk a third full (virtual time; host time below)", ""},
    {"import.A", "[A] allocated sectors, normal mode", "s"},
    {"import.F", "[F] full disk, normal mode", "s"},
    {"import.I", "[I] full disk, high speed mode", "s"},
    {"import.A.host", "[A] host time to simulate", "s"},
    {"import.F.host", "[F] host time to simulate", "s"},
    {"import.I.host", "[I] host time to simulate", "s"},
};

Results measureAll(const std::vector<uint8_t>* rom) {
  Results out;
  const std::function<void(const std::vector<uint8_t>*, Results&)> runs[] = {
      talkerRun, listenerRun, atnRun,          jobRun,    fastRun,
      errorRun,  commandRun,  smallCommandRun, streamRun, importRun};
  for (const auto& run : runs) run(rom, out);
  return out;
}

std::string cell(const Results& results, const char* key) {
  auto it = results.find(key);
  if (it == results.end() || it->second.n == 0) return "-";
  const Stat& s = it->second;
  char text[64];
  const bool spread = s.max - s.min > 0.02 * std::max(std::fabs(s.mean()), 1e-9);
  const int digits = s.mean() >= 100 ? 0 : s.mean() >= 10 ? 1 : 2;
  if (spread) {
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", digits, s.mean(), digits, s.min, digits,
                  s.max);
  } else {
    std::snprintf(text, sizeof text, "%.*f", digits, s.mean());
  }
  return text;
}

}  // namespace

int main() {
  TempDir dir;  // the imports' images are written here, and go with it
  if (dir.path().empty()) return 1;
  const std::vector<uint8_t>* rom = availableDriveRom();
  const Results model = measureAll(nullptr);
  const Results real = rom ? measureAll(rom) : Results{};
  std::printf("Drive timing as the PC sees it, PC preset %s: mean (min-max)\n\n",
              simhost::kDefaultPreset);
  std::printf("%-50s %-4s %-24s %-24s %8s\n", "", "", "DOS model", "drive's own ROM", "model/ROM");
  for (const Row& row : kRows) {
    if (!row.key) {
      std::printf("\n%s\n", row.what);
      continue;
    }
    std::string difference;
    auto m = model.find(row.key), r = real.find(row.key);
    if (m != model.end() && r != real.end() && m->second.n && r->second.n && r->second.mean()) {
      char text[16];
      std::snprintf(text, sizeof text, "%+.1f%%",
                    100.0 * (m->second.mean() / r->second.mean() - 1));
      difference = text;
    }
    std::printf("  %-48s %-4s %-24s %-24s %8s\n", row.what, row.unit, cell(model, row.key).c_str(),
                rom ? cell(real, row.key).c_str() : "", difference.c_str());
  }
  if (!rom) std::printf("\nNo ROM column: %s\n", driveRomHowTo());
  return 0;
}
