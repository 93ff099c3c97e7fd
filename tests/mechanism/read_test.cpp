// What the read circuit delivers: headers and data blocks after the syncs, the length of SYNC,
// the byte rhythm and the revolution of each zone, queries far ahead, the motor's gate.
#include <gtest/gtest.h>

#include <algorithm>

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
// ending in 1 gives 32 cells; sector 0's of 48 ones after the track's last odd bits, 40 or 39.
TEST(Read, SyncLastsFromTheTenthOneToTheFirstZero) {
  struct Case {
    int track;
    int sectorZeroCells;  // tail bits 01, 010101, 01010, none
  };
  for (const Case& c : std::vector<Case>{{1, 40}, {18, 40}, {25, 39}, {31, 40}}) {
    SCOPED_TRACE(c.track);
    const Reading r(c.track);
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
      EXPECT_NEAR(static_cast<double>(length), cellsTime(c.track, cells), 1.0);
      ++syncs;
    }
    EXPECT_GE(syncs, 4 * sim::DiskImage::sectorsPerTrack(c.track) - 2);
  }
}

// Inside a block a byte is ready every 8 cells: 26, 28, 30, 32 us by zone (a track's cells
// share out the revolution, so a cycle more now and then); the first comes 7 cells after SYNC
// ends (the 0 that ends it is the byte's first bit).
TEST(Read, ByteReadyEveryEightCells) {
  for (int track : kZoneTracks) {
    SCOPED_TRACE(track);
    const Reading r(track, 1);
    const Cycle byte = static_cast<Cycle>(2 * quarters(track));
    ASSERT_FALSE(r.blocks.empty());
    for (const Block& b : r.blocks) {
      ASSERT_FALSE(b.at.empty());
      EXPECT_NEAR(static_cast<double>(b.at.front() - b.syncOff), cellsTime(track, 7), 1.0);
      for (size_t i = 1; i < b.at.size(); ++i) {
        const Cycle gap = b.at[i] - b.at[i - 1];
        ASSERT_TRUE(gap == byte || gap == byte + 1) << "byte " << i << ": " << gap;
      }
      EXPECT_NEAR(static_cast<double>(b.at.back() - b.at.front()),
                  cellsTime(track, 8.0 * static_cast<double>(b.at.size() - 1)), 1.0);
    }
  }
}

// The same byte comes round after a revolution: 200,000 cycles at 300 rpm in every zone, the
// track's cells sharing it out.
TEST(Read, TheTrackComesRoundOnceARevolution) {
  for (int track : {1, 20, 27, 33}) {
    SCOPED_TRACE(track);
    sim::DiskImage disk = patternDisk();
    DiskMechanism m(disk);
    Head head(m);
    head.seek(2 * track);
    for (Cycle from : {head.now() + 10, head.now() + 12345}) {
      const Cycle c0 = m.nextByteReady(from);
      Cycle at = 0;
      uint8_t b0 = 0, b1 = 0;
      ASSERT_TRUE(m.lastByteReady(c0 - 1, c0, &at, &b0));
      const Cycle c1 = c0 + revolution();
      EXPECT_EQ(m.nextByteReady(c1), c1);
      ASSERT_TRUE(m.lastByteReady(c1 - 1, c1, &at, &b1));
      EXPECT_EQ(b1, b0);
    }
  }
}

// Bit k of the revolution's cells passes the head while the disk turns from k / L to (k + 1) / L
// of a revolution, and a byte is ready in the first cycle after its last bit has passed: the
// first header byte of each sector is ready then, counted from where the layout put its sync
// and the surface put the track's bit 0.
TEST(Read, BytesAreReadyAsTheirLastBitHasPassed) {
  for (int track : kZoneTracks) {
    SCOPED_TRACE(track);
    const Reading r(track, 1);
    const sim::TrackLayout layout = sim::trackLayout(track);
    const int64_t bits = layout.bits;
    const int64_t start = r.m.written(2 * track).start;
    int checked = 0;
    for (const Block& b : r.blocks) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (!h || (*h)[0] != 0x08) continue;
      const int64_t lastBit = start + layout.sectorStart((*h)[2]) + 40 + 7;
      const int64_t cell = static_cast<int64_t>(b.at[0]) * bits / 200000 - 1;
      EXPECT_EQ(((cell - lastBit) % bits + bits) % bits, 0) << int((*h)[2]);
      EXPECT_EQ(b.at[0], static_cast<Cycle>(((cell + 1) * 200000 + bits - 1) / bits))
          << int((*h)[2]);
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
  const Cycle period = revolution();
  const Cycle near = head.now() + 777;
  const std::vector<Event> early = watch(m, near, near + revolution(22));
  for (Cycle revolutions : {Cycle{1000}, Cycle{5000000}}) {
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

bool headerSumRight(const Block& b) {
  const auto h = decoded(b, sim::kHeaderGcrBytes);
  return h && (*h)[0] == 0x08 && (*h)[1] == ((*h)[2] ^ (*h)[3] ^ (*h)[4] ^ (*h)[5]);
}

// Off the image's tracks. Between two written tracks the head hears both at once: SYNC comes
// (each track's syncs come through, and the mixture has runs of its own) but no header reads
// right. Beside a single written track it reads that one. Where nothing is written there is no
// flux: the read circuit's counter runs free and shifts a 1 every fourth cell, never SYNC.
TEST(Read, BetweenTracksAndBeyondThem) {
  enum Heard { kCrosstalk, kNothing };
  struct Case {
    int imageTracks;
    int halfTrack;
    int track;  // whose headers it reads, or 0: what it hears
    Heard heard = kNothing;
  };
  for (const Case& c : std::vector<Case>{{35, 3, 0, kCrosstalk},
                                         {35, 37, 0, kCrosstalk},
                                         {35, 69, 0, kCrosstalk},
                                         {35, 70, 35},
                                         {35, 71, 35},
                                         {35, 72, 0, kNothing},
                                         {40, 72, 36},
                                         {40, 80, 40},
                                         {40, 81, 40},
                                         {40, 82, 0, kNothing},
                                         {40, 84, 0, kNothing}}) {
    SCOPED_TRACE(testing::Message() << c.imageTracks << " tracks, half-track " << c.halfTrack);
    sim::DiskImage disk = patternDisk(c.imageTracks);
    DiskMechanism m(disk);
    Head head(m);
    head.seek(c.halfTrack);
    const std::vector<Event> events = watch(m, head.now(), head.now() + revolution());
    const std::vector<Block> blocks = blocksOf(events);
    if (c.track) {
      int headers = 0;
      for (const Block& b : blocks) {
        if (!headerSumRight(b)) continue;
        EXPECT_EQ((*decoded(b, 10))[3], c.track);
        ++headers;
      }
      EXPECT_GE(headers, sim::DiskImage::sectorsPerTrack(c.track) - 1);
      continue;
    }
    if (c.heard == kCrosstalk) {
      EXPECT_GT(blocks.size(), 20u);
      EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), headerSumRight), 0);
      continue;
    }
    EXPECT_EQ(m.senseStableUntil(head.now()), DiskMechanism::kNoEvent);
    EXPECT_GT(events.size(), 1000u);
    for (size_t i = 0; i < events.size(); ++i) {
      ASSERT_EQ(events[i].kind, Event::kByte);
      const uint8_t b = events[i].byte;
      EXPECT_TRUE(b == 0x88 || b == 0x44 || b == 0x22 || b == 0x11) << int(b);
      if (i > 0) {
        EXPECT_EQ(events[i].byte, events[i - 1].byte) << "8 cells are two rounds";
      }
    }
  }
}

// The density bits select the read clock. The circuit follows the disk on every flux change, and
// GCR has no run longer than three cells: a clock cell up to 15 % longer or 7 % shorter than the
// track's still reads it right; an eighth or more shorter, or almost a quarter longer, and runs
// of three read as four or two: no data block checks out, headers hardly ever.
TEST(Read, TheDensityBitsSelectTheClock) {
  struct Case {
    int track;
    bool reads[4];  // at densities 0-3
  };
  for (const Case& c : std::vector<Case>{{1, {false, true, true, true}},
                                         {20, {true, true, true, true}},
                                         {27, {true, true, true, false}},
                                         {33, {true, true, false, false}}}) {
    for (int density = 0; density < 4; ++density) {
      SCOPED_TRACE(testing::Message() << "track " << c.track << " density " << density);
      sim::DiskImage disk = patternDisk();
      DiskMechanism m(disk);
      Head head(m);
      head.seek(2 * c.track);
      head.setDensity(density, head.now() + 1000);
      const std::vector<Block> blocks = blocksOf(watch(m, head.now(), head.now() + revolution()));
      int headers = 0, data = 0;
      for (size_t i = 0; i + 1 < blocks.size(); ++i) {
        if (!headerSumRight(blocks[i])) continue;
        ++headers;
        EXPECT_EQ((*decoded(blocks[i], 10))[3], c.track);
        const auto d = decoded(blocks[i + 1], sim::kDataGcrBytes);
        if (!d || (*d)[0] != 0x07) continue;
        const int s = (*decoded(blocks[i], 10))[2];
        data +=
            std::vector<uint8_t>(d->begin() + 1, d->begin() + 257) == sectorBytes(disk, c.track, s);
      }
      const int n = sim::DiskImage::sectorsPerTrack(c.track);
      if (c.reads[density]) {
        EXPECT_GE(headers, n - 1);
        EXPECT_GE(data, n - 2);
      } else {
        EXPECT_LT(headers, n / 3);
        EXPECT_EQ(data, 0);
      }
    }
  }
}

}  // namespace
}  // namespace mechtest
