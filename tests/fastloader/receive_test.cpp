// The fast receive path: decode table, byte sampling, bounded waits, handshake, sector frames.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fast_fixture.h"

namespace {

using fakedrive::lines;
using fakedrive::pushByte;

// Control-port reads from a queue, then `idle` for ever; counts the reads.
struct ScriptedLines {
  std::deque<uint8_t> reads;
  uint8_t idle = lines(false, false);
  long count = 0;
  void attach(FakePlatform& pc) {
    pc.onIn = [this](uint16_t port, uint64_t) -> uint8_t {
      if (port != LptControlPort) return 0xFF;
      ++count;
      if (reads.empty()) return idle;
      uint8_t v = reads.front();
      reads.pop_front();
      return v;
    };
  }
};

using FastReceive = FastTest;

TEST(FastDecodeTable, SwapsTheBitPairsOfEachNibble) {
  buildFastDecodeTable();
  EXPECT_EQ(FastDecodeTable[0x01], 0x04);
  EXPECT_EQ(FastDecodeTable[0x0C], 0x03);
  EXPECT_EQ(FastDecodeTable[0x99], 0x66);
  EXPECT_EQ(FastDecodeTable[0x66], 0x99);
  EXPECT_EQ(FastDecodeTable[0x00], 0x00);
  EXPECT_EQ(FastDecodeTable[0xFF], 0xFF);
  for (int i = 0; i < 256; ++i) {
    int want = ((i & 0x03) << 2) | ((i & 0x0C) >> 2) | ((i & 0x30) << 2) | ((i & 0xC0) >> 2);
    ASSERT_EQ(FastDecodeTable[i], want) << i;
    ASSERT_EQ(FastDecodeTable[FastDecodeTable[i]], i) << i;
  }
}

TEST_F(FastReceive, EveryByteComesBackAsTheDriveEncodedIt) {
  ScriptedLines script;
  for (int b = 0; b < 256; ++b) pushByte(script.reads, static_cast<uint8_t>(b));
  script.attach(pc);
  uint8_t buffer[256];
  memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(fastReceive(buffer, 256), 0);  // the XOR of 0 to 255
  for (int b = 0; b < 256; ++b) ASSERT_EQ(buffer[b], b);
  EXPECT_TRUE(script.reads.empty());
}

TEST_F(FastReceive, ReturnsTheXorOfTheBytes) {
  ScriptedLines script;
  for (uint8_t b : {0x12, 0x34, 0xAB}) pushByte(script.reads, b);
  script.attach(pc);
  uint8_t buffer[3];
  EXPECT_EQ(fastReceive(buffer, 3), 0x12 ^ 0x34 ^ 0xAB);
}

// Records the order of countdowns and control-port reads.
class TracingPlatform : public FakePlatform {
 public:
  std::vector<std::string> events;
  uint8_t inPort(uint16_t port) override {
    if (port == LptControlPort) events.push_back("read");
    return FakePlatform::inPort(port);
  }
  void countdown(uint16_t n) override {
    events.push_back("wait " + std::to_string(n));
    FakePlatform::countdown(n);
  }
};

TEST(FastReceiveOrder, EachSampleFollowsItsOwnDelay) {
  TracingPlatform pc;
  setLptPort(0x378);
  buildFastDecodeTable();
  ScriptedLines script;
  pushByte(script.reads, 0x5A);
  script.attach(pc);
  const int16_t delays[4] = {5, 6, 7, -1};  // -1 counts as 65535
  memcpy(SampleDelays, delays, sizeof delays);
  uint8_t b = 0;
  EXPECT_EQ(fastReceive(&b, 1), 0x5A);
  EXPECT_EQ(b, 0x5A);
  const std::vector<std::string> want = {"read",   "read", "wait 5",     "read", "wait 6", "read",
                                         "wait 7", "read", "wait 65535", "read", "read"};
  EXPECT_EQ(pc.events, want);  // gap, start, four samples, stop
  for (int16_t& d : SampleDelays) d = 1;
}

TEST_F(FastReceive, IdleLinesGiveUpAfter65535ReadsAndRestoreInterrupts) {
  for (bool enabled : {true, false}) {
    ScriptedLines script;
    script.attach(pc);
    enabled ? pc.enableInterrupts() : pc.disableInterrupts();
    uint8_t buffer[4];
    EXPECT_EQ(fastReceive(buffer, 4), -1);
    EXPECT_EQ(script.count, 65535);
    EXPECT_EQ(pc.interruptsEnabled(), enabled);
  }
}

TEST_F(FastReceive, StartAndStopShareOneBudgetPerByte) {
  // Start after 1,000 reads, then both lines stay pulled: the stop wait gets what is left.
  ScriptedLines script;
  script.reads.assign(999, lines(false, false));
  script.reads.push_back(lines(true, true));
  script.idle = lines(true, true);
  script.attach(pc);
  uint8_t b;
  EXPECT_EQ(fastReceive(&b, 1), -1);
  EXPECT_EQ(script.count, 65535 + 4);  // the four samples are not waits
}

TEST_F(FastReceive, EveryByteHasABudgetOfItsOwn) {
  ScriptedLines script;
  for (uint8_t b : {0x01, 0x80}) {
    for (int i = 0; i < 60000; ++i) script.reads.push_back(lines(false, false));
    pushByte(script.reads, b);
  }
  script.attach(pc);
  uint8_t buffer[2];
  EXPECT_EQ(fastReceive(buffer, 2), 0x81);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[1], 0x80);
}

TEST_F(FastReceive, BytesBeforeATimeoutStayInTheBuffer) {
  ScriptedLines script;
  pushByte(script.reads, 0xC3);
  pushByte(script.reads, 0x3C);
  script.attach(pc);
  uint8_t buffer[3] = {0, 0, 0x77};
  EXPECT_EQ(fastReceive(buffer, 3), -1);
  EXPECT_EQ(buffer[0], 0xC3);
  EXPECT_EQ(buffer[1], 0x3C);
  EXPECT_EQ(buffer[2], 0x77);
}

using FastHandshake = FastTest;

std::vector<uint8_t> controlWrites(const FakePlatform& pc) {
  std::vector<uint8_t> out;
  for (const auto& w : pc.writes) {
    if (w.port == LptControlPort) out.push_back(w.value);
  }
  return out;
}

TEST_F(FastHandshake, PullsClkUntilTheDrivePullsDataThenReleasesIt) {
  ScriptedLines script;
  script.reads.assign(10, lines(true, false));
  script.idle = lines(true, true);
  script.attach(pc);
  pc.disableInterrupts();
  EXPECT_EQ(fastHandshake(), 0);
  // Five polls of two reads without the answer, one with it, then the reads that find it held.
  EXPECT_EQ(script.count, 12 + static_cast<long>(readsFor(kAnswerHoldUs)) + 1);
  EXPECT_EQ(controlWrites(pc), (std::vector<uint8_t>{0x06, 0x04}));
  EXPECT_EQ(ControlShadow, 0x04);
  EXPECT_FALSE(pc.interruptsEnabled());
}

TEST_F(FastHandshake, AGlitchOnDataIsNotTakenForTheAnswer) {
  ScriptedLines script;
  script.reads.assign(7, lines(true, false));
  script.reads[3] = lines(true, true);
  script.idle = lines(true, false);
  script.attach(pc);
  EXPECT_EQ(fastHandshake(), -1);
}

// DATA low for a moment belongs to a byte of a sector still on its way (the PC gave up on it):
// the PC goes on waiting for the drive's next handshake, which holds DATA until CLK is let go.
TEST_F(FastHandshake, DataLowOnlyAsLongAsABytesStatesIsNotTheAnswer) {
  ScriptedLines script;
  script.reads.assign(30, lines(true, true));
  script.reads.resize(40, lines(true, false));
  script.idle = lines(true, true);
  script.attach(pc);
  EXPECT_EQ(fastHandshake(), 0);
  EXPECT_GT(script.count, 40 + static_cast<long>(readsFor(kAnswerHoldUs)));
  EXPECT_EQ(controlWrites(pc), (std::vector<uint8_t>{0x06, 0x04}));
}

TEST_F(FastHandshake, GivesUpAfterItsBoundWithClkReleased) {
  // Longer than the slowest sector read of a drive (about 3 s).
  EXPECT_GE(kSectorAnswerUs, 3000000u);
  ScriptedLines script;
  script.idle = lines(true, false);
  script.attach(pc);
  EXPECT_EQ(fastHandshake(), -1);
  EXPECT_EQ(script.count, 2 * (static_cast<long>(stableRepeatsFor(kSectorAnswerUs)) + 1));
  EXPECT_EQ(controlWrites(pc), (std::vector<uint8_t>{0x06, 0x04}));
  EXPECT_EQ(ControlShadow, 0x04);
  EXPECT_TRUE(pc.interruptsEnabled());
}

TEST_F(FastHandshake, AfterOneWaitRanOutTheNextAreShortUntilOneIsAnswered) {
  ScriptedLines script;
  script.idle = lines(true, false);
  script.attach(pc);
  EXPECT_EQ(fastHandshake(), -1);
  EXPECT_TRUE(DriveUnresponsive);
  script.count = 0;
  EXPECT_EQ(fastHandshake(), -1);
  EXPECT_EQ(script.count, 2 * (static_cast<long>(stableRepeatsFor(UnresponsiveBound)) + 1));
  // An answer after longer than the short bound is missed; one within it is taken and ends it.
  script.reads.assign(2 * stableRepeatsFor(UnresponsiveBound) + 10, lines(true, false));
  EXPECT_EQ(fastHandshake(), -1);
  script.reads.assign(20, lines(true, false));
  script.idle = lines(true, true);
  EXPECT_EQ(fastHandshake(), 0);
  EXPECT_FALSE(DriveUnresponsive);
  script.idle = lines(true, false);
  script.count = 0;
  EXPECT_EQ(fastHandshake(), -1);
  EXPECT_EQ(script.count, 2 * (static_cast<long>(stableRepeatsFor(kSectorAnswerUs)) + 1));
}

using FastReadSector = FastTest;

struct FrameCase {
  const char* what;
  std::vector<std::pair<int, uint8_t>> flips;  // (frame byte, bits) damaged on the way
  int bytesSent;                               // kSectorFrameLength: the whole frame
  bool answer;
  int result;
};

// The frame's three check bytes catch what the XOR alone lets through: the same bits wrong in
// two or more bytes, wherever they are (but 255 places apart), and a pair of lines read as its
// neighbour in two bytes, which changes two bits at once.
TEST_F(FastReadSector, OutcomesOfOneSector) {
  const FrameCase cases[] = {
      {"whole and checked", {}, kSectorFrameLength, true, 1},
      {"one data byte damaged", {{17, 0x40}}, kSectorFrameLength, true, 0},
      {"status byte damaged", {{256, 0x40}}, kSectorFrameLength, true, 0},
      {"check byte damaged", {{257, 0x40}}, kSectorFrameLength, true, 0},
      {"doubled byte damaged", {{258, 0x01}}, kSectorFrameLength, true, 0},
      {"halved byte damaged", {{259, 0x80}}, kSectorFrameLength, true, 0},
      {"the same bit in two bytes", {{17, 0x10}, {18, 0x10}}, kSectorFrameLength, true, 0},
      {"the same bit 170 bytes apart", {{65, 0x10}, {235, 0x10}}, kSectorFrameLength, true, 0},
      {"pair 4 swapped in two bytes", {{65, 0x50}, {235, 0x50}}, kSectorFrameLength, true, 0},
      {"the same bits in the status and a data byte",
       {{256, 0x0A}, {3, 0x0A}},
       kSectorFrameLength,
       true,
       0},
      // Two bits each in two bytes, the way the XOR and a plain sum both miss it.
      {"two pairs of bytes",
       {{53, 0x10}, {62, 0x10}, {116, 0x20}, {139, 0x20}},
       kSectorFrameLength,
       true,
       0},
      {"cut after 100 bytes", {}, 100, true, 0},
      {"cut before the last check byte", {}, kSectorFrameLength - 1, true, 0},
      {"no answer", {}, kSectorFrameLength, false, -1},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bytes[kSectorFrameLength];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    bytes[65] = 0x67;  // pair 4 (b6, b4) = (1, 0) here and (0, 1) at 235: a swap flips both
    bytes[235] = 0x91;
    bytes[256] = 0x05;
    fakedrive::addFrameChecks(bytes);
    uint8_t damaged[kSectorFrameLength];
    memcpy(damaged, bytes, sizeof damaged);
    for (const auto& [at, bits] : c.flips) damaged[at] ^= bits;
    uint8_t x = 0;
    for (int i = 0; i < 258; ++i) x ^= damaged[i];
    uint8_t flipped = 0;
    for (const auto& flip : c.flips) flipped ^= flip.second;
    if (c.flips.size() > 1 && flipped == 0) {
      EXPECT_EQ(x, 0) << "the XOR alone would take it";
    }
    ScriptedLines script;
    if (c.answer) {
      // The answer, held until CLK is released: two reads find it, the rest see it held.
      script.reads.assign(readsFor(kAnswerHoldUs) + 3, lines(true, true));
      for (int i = 0; i < c.bytesSent; ++i) pushByte(script.reads, damaged[i]);
    }
    script.attach(pc);
    uint8_t frame[kSectorFrameLength];
    memset(frame, 0xAA, sizeof frame);
    EXPECT_EQ(fastReadSector(frame), c.result);
    EXPECT_TRUE(pc.interruptsEnabled());
    int arrived = c.answer ? c.bytesSent : 0;
    for (int i = 0; i < kSectorFrameLength; ++i) {
      ASSERT_EQ(frame[i], i < arrived ? damaged[i] : 0xAA) << "byte " << i;
    }
  }
}

}  // namespace
