// What the read circuit delivers: headers and data blocks after the syncs, the length of SYNC,
// the byte rhythm and the revolution of each zone, queries far ahead, the motor's gate.
#include <gtest/gtest.h>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

constexpr int kZoneTracks[] = {1, 17, 18, 24, 25, 30, 31, 35};

int quarters(int track) {
  return sim::zoneOf(track).cellQuarters;
}

struct Reading {
  sim::DiskImage disk = patternDisk();
  DiskMechanism m{disk};
  Head head{m};
  std::vector<Event> events;
  std::vector<Block> blocks;

  explicit Reading(int track, int revolutions = 2) {
    head.seek(2 * track);
    const Cycle from = head.now();
    events = watch(m, from, from + revolutions * revolution(track) + 2000);
    blocks = blocksOf(events);
  }
};

bool isHeader(const Block& b) {
  const auto h = decoded(b, sim::kHeaderGcrBytes);
  return h && (*h)[0] == 0x08;
}

// Header blocks and data blocks alternate; every header is this track's with the disk ID and
// a right checksum; every data block holds the image's sector; the sectors come in order.
TEST(Read, HeadersAndDataBlocksOfEverySectorInTurn) {
  for (int track : kZoneTracks) {
    SCOPED_TRACE(track);
    const Reading r(track);
    const int n = sim::DiskImage::sectorsPerTrack(track);
    size_t i = 0;
    while (i < r.blocks.size() && !isHeader(r.blocks[i])) ++i;
    ASSERT_GE(r.blocks.size(), i + 2 * n + 1);
    const int first = (*decoded(r.blocks[i], 10))[2];
    for (int k = 0; k < n; ++k) {
      const Block& hb = r.blocks[i + 2 * k];
      const Block& db = r.blocks[i + 2 * k + 1];
      const int s = (first + k) % n;
      const auto h = decoded(hb, sim::kHeaderGcrBytes);
      ASSERT_TRUE(h);
      EXPECT_EQ(hb.bytes[0], 0x52);
      EXPECT_EQ(*h, (std::vector<uint8_t>{0x08, static_cast<uint8_t>(s ^ track ^ kId2 ^ kId1),
                                          static_cast<uint8_t>(s), static_cast<uint8_t>(track),
                                          kId2, kId1, 0x0F, 0x0F}));
      const auto d = decoded(db, sim::kDataGcrBytes);
      ASSERT_TRUE(d);
      EXPECT_EQ(db.bytes[0], 0x55);  // $07 in GCR begins 01010 101..
      EXPECT_EQ((*d)[0], 0x07);
      const std::vector<uint8_t> data(d->begin() + 1, d->begin() + 257);
      EXPECT_EQ(data, sectorBytes(r.disk, track, s)) << "sector " << s;
      uint8_t sum = 0;
      for (uint8_t b : data) sum ^= b;
      EXPECT_EQ((*d)[257], sum);
      EXPECT_EQ((*d)[258], 0x00);
      EXPECT_EQ((*d)[259], 0x00);
      // After the header: the 9 gap bytes, then a byte of the next sync's first eight 1s,
      // counted before the tenth 1 makes it a sync.
      ASSERT_EQ(hb.bytes.size(), 20u);
      for (int g = 10; g < 19; ++g) EXPECT_EQ(hb.bytes[g], 0x55);
      EXPECT_EQ(hb.bytes[19], 0xFF);
    }
  }
}

// SYNC is active from the tenth 1 in a row to the first 0: a sync of 40 ones after a gap byte
// ending in 1 gives 32 cells; before sector 0 the track's last odd bits decide it.
TEST(Read, SyncLastsFromTheTenthOneToTheFirstZero) {
  struct Case {
    int track;
    int sectorZeroCells;  // tail bits 01, 010101, 01010, none
  };
  for (const Case& c : std::vector<Case>{{1, 32}, {18, 32}, {25, 31}, {31, 32}}) {
    SCOPED_TRACE(c.track);
    const Reading r(c.track);
    const int q = quarters(c.track);
    int syncs = 0;
    for (size_t i = 0; i + 1 < r.events.size(); ++i) {
      if (r.events[i].kind != Event::kSyncOn) continue;
      ASSERT_EQ(r.events[i + 1].kind, Event::kSyncOff);
      const Cycle length = r.events[i + 1].at - r.events[i].at;
      // The header that follows tells which sync this was.
      std::vector<uint8_t> next;
      for (size_t j = i + 2; j < r.events.size() && next.size() < 10; ++j) {
        next.push_back(r.events[j].byte);
      }
      std::vector<uint8_t> h;
      sim::gcrDecode(next, &h);
      const bool beforeSectorZero = h.size() == 8 && h[0] == 0x08 && h[2] == 0;
      const int cells = beforeSectorZero ? c.sectorZeroCells : 32;
      EXPECT_LE(length * 4, static_cast<Cycle>(cells * q + 3));
      EXPECT_GE(length * 4 + 3, static_cast<Cycle>(cells * q));
      ++syncs;
    }
    EXPECT_GE(syncs, 4 * sim::DiskImage::sectorsPerTrack(c.track) - 2);
  }
}

// Inside a block a byte is ready every 8 cells: 26, 28, 30, 32 us by zone; the first comes 7
// cells after SYNC ends (the 0 that ends it is the byte's first bit).
TEST(Read, ByteReadyEveryEightCells) {
  for (int track : kZoneTracks) {
    SCOPED_TRACE(track);
    const Reading r(track, 1);
    const int q = quarters(track);
    ASSERT_FALSE(r.blocks.empty());
    for (const Block& b : r.blocks) {
      ASSERT_FALSE(b.at.empty());
      const Cycle first = b.at.front() - b.syncOff;
      EXPECT_TRUE(first == Cycle(7 * q / 4) || first == Cycle((7 * q + 3) / 4)) << first;
      for (size_t i = 1; i < b.at.size(); ++i) {
        ASSERT_EQ(b.at[i] - b.at[i - 1], Cycle(2 * q)) << "byte " << i;
      }
    }
  }
}

// The same byte comes round after L cells: a revolution of L * cell / 4 cycles (not a whole
// number in every zone), exactly L * cell cycles after four.
TEST(Read, TheTrackComesRoundOnceARevolution) {
  struct Case {
    int track;
    Cycle quarterCycles;  // one revolution in quarter cycles
  };
  for (const Case& c :
       std::vector<Case>{{1, 61538 * 13}, {20, 57142 * 14}, {27, 53333 * 15}, {33, 50000 * 16}}) {
    SCOPED_TRACE(c.track);
    sim::DiskImage disk = patternDisk();
    DiskMechanism m(disk);
    Head head(m);
    head.seek(2 * c.track);
    for (Cycle from : {head.now() + 10, head.now() + 12345}) {
      const Cycle c0 = m.nextByteReady(from);
      Cycle at = 0;
      uint8_t b0 = 0, b1 = 0, b4 = 0;
      ASSERT_TRUE(m.lastByteReady(c0 - 1, c0, &at, &b0));
      const Cycle c1 = m.nextByteReady(c0 + c.quarterCycles / 4);
      EXPECT_LE(c1 - c0, (c.quarterCycles + 3) / 4);
      ASSERT_TRUE(m.lastByteReady(c1 - 1, c1, &at, &b1));
      EXPECT_EQ(b1, b0);
      const Cycle c4 = c0 + c.quarterCycles;
      EXPECT_EQ(m.nextByteReady(c4), c4);
      ASSERT_TRUE(m.lastByteReady(c4 - 1, c4, &at, &b4));
      EXPECT_EQ(b4, b0);
    }
  }
}

// Bit k of a track passes the head in quarter cycles [k * cell, (k + 1) * cell) (modulo the
// revolution), and a byte is ready in the first cycle after its last bit has passed: the first
// header byte of each sector is ready then, counted from where the layout put its sync.
TEST(Read, BytesAreReadyAsTheirLastBitHasPassed) {
  for (int track : kZoneTracks) {
    SCOPED_TRACE(track);
    const Reading r(track, 1);
    const sim::TrackLayout layout = sim::trackLayout(track);
    const int64_t q = quarters(track);
    int checked = 0;
    for (const Block& b : r.blocks) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (!h || (*h)[0] != 0x08) continue;
      const int64_t bits = layout.bits;
      const int64_t lastBit = layout.sectorStart((*h)[2]) + 40 + 7;
      const int64_t revolutions = (static_cast<int64_t>(b.at[0]) * 4 / q - lastBit) / bits;
      const int64_t cell = lastBit + revolutions * bits;
      EXPECT_EQ(b.at[0], static_cast<Cycle>(((cell + 1) * q + 3) / 4)) << int((*h)[2]);
      ++checked;
    }
    EXPECT_GE(checked, sim::DiskImage::sectorsPerTrack(track) - 1);
  }
}

// A query far ahead sees exactly what a query a whole number of revolutions earlier sees.
TEST(Read, FarAheadInClosedForm) {
  sim::DiskImage disk = patternDisk();
  DiskMechanism m(disk);
  Head head(m);
  head.seek(2 * 22);
  const Cycle period = Cycle(57142) * 14;  // four revolutions, a whole number of cycles
  const Cycle near = head.now() + 777;
  const std::vector<Event> early = watch(m, near, near + revolution(22));
  for (Cycle revolutions : {Cycle{1000}, Cycle{1250000}}) {
    const Cycle shift = revolutions * period;  // up to about 10^12 cycles on
    std::vector<Event> late = watch(m, near + shift, near + shift + revolution(22));
    for (Event& e : late) e.at -= shift;
    EXPECT_EQ(late, early) << revolutions;
  }
  EXPECT_GT(blocksOf(early).size(), 30u);
}

TEST(Read, LastByteReadyIsTheLatestInTheWindow) {
  const Reading r(10, 1);
  std::vector<Cycle> bytes;
  for (const Event& e : r.events) {
    if (e.kind == Event::kByte) bytes.push_back(e.at);
  }
  ASSERT_GT(bytes.size(), 100u);
  for (size_t k : {size_t{3}, size_t{50}, size_t{99}}) {
    Cycle at = 0;
    uint8_t byte = 0;
    EXPECT_TRUE(r.m.lastByteReady(bytes[k] - 1, bytes[k + 2] + 1, &at, &byte));
    EXPECT_EQ(at, bytes[k + 2]);
    EXPECT_TRUE(r.m.lastByteReady(bytes[k] - 1, bytes[k], &at, &byte));
    EXPECT_EQ(at, bytes[k]);
    EXPECT_FALSE(r.m.lastByteReady(bytes[k], bytes[k + 1] - 1, &at, &byte));
  }
}

// The disk turns with the motor off too: once it is on, the head is where it would have been.
// While it is off there is no SYNC and no byte-ready.
TEST(Read, MotorGatesTheOutputsWhileTheDiskTurns) {
  sim::DiskImage disk = patternDisk();
  DiskMechanism running(disk);
  DiskMechanism stopped(disk);
  Head h1(running);
  Head h2(stopped);
  h2.setMotor(false, 10);
  EXPECT_FALSE(stopped.motorOn());
  // The motor comes on a cycle after a byte was ready.
  const Cycle lastWhileOff = running.nextByteReady(1000000);
  const Cycle on = lastWhileOff + 1;
  const std::vector<Event> seen = watch(running, 0, on);
  for (const Event& e : seen) {
    if (e.kind != Event::kSyncOn) continue;
    EXPECT_EQ(running.sense(e.at) & DiskMechanism::kNoSync, 0);
    EXPECT_EQ(stopped.sense(e.at), DiskMechanism::kNoSync | DiskMechanism::kWritable);
  }
  EXPECT_EQ(stopped.nextByteReady(20), DiskMechanism::kNoEvent);
  EXPECT_EQ(stopped.senseStableUntil(20), DiskMechanism::kNoEvent);
  Cycle at = 0;
  uint8_t byte = 0;
  EXPECT_FALSE(stopped.lastByteReady(0, on - 1, &at, &byte));

  h2.setMotor(true, on);
  EXPECT_TRUE(running.lastByteReady(0, on, &at, &byte));
  EXPECT_EQ(at, lastWhileOff);
  EXPECT_FALSE(stopped.lastByteReady(0, on, &at, &byte)) << "that byte passed with the motor off";
  EXPECT_EQ(watch(stopped, on, on + 2 * revolution(18)),
            watch(running, on, on + 2 * revolution(18)));
}

// Between tracks and beyond the image's tracks the surface holds no flux changes: a byte of
// 0s every 8 cells, never SYNC.
TEST(Read, UnformattedHalfTracksAndTracks) {
  struct Case {
    int imageTracks;
    int halfTrack;
    bool formatted;
  };
  for (const Case& c : std::vector<Case>{{35, 3, false},
                                         {35, 37, false},
                                         {35, 70, true},
                                         {35, 71, false},
                                         {35, 72, false},
                                         {40, 72, true},
                                         {40, 80, true},
                                         {40, 82, false},
                                         {40, 84, false}}) {
    SCOPED_TRACE(testing::Message() << c.imageTracks << " tracks, half-track " << c.halfTrack);
    sim::DiskImage disk = patternDisk(c.imageTracks);
    DiskMechanism m(disk);
    Head head(m);
    head.seek(c.halfTrack);
    const int track = c.halfTrack / 2;
    const std::vector<Event> events = watch(m, head.now(), head.now() + revolution(track));
    if (c.formatted) {
      const std::vector<Block> blocks = blocksOf(events);
      ASSERT_GT(blocks.size(), 4u);
      const Block& header = isHeader(blocks[0]) ? blocks[0] : blocks[1];
      EXPECT_EQ((*decoded(header, 10))[3], track);
      continue;
    }
    EXPECT_EQ(m.senseStableUntil(head.now()), DiskMechanism::kNoEvent);
    EXPECT_GT(events.size(), 1000u);
    for (size_t i = 0; i < events.size(); ++i) {
      ASSERT_EQ(events[i].kind, Event::kByte);
      EXPECT_EQ(events[i].byte, 0x00);
      if (i > 0) {
        EXPECT_EQ(events[i].at - events[i - 1].at, Cycle(2 * quarters(track)));
      }
    }
  }
}

}  // namespace
}  // namespace mechtest
