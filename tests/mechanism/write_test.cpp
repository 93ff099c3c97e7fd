// Writing: the byte rhythm carries on from reading, SYNC is off, a data block written over the
// old one and a track written from scratch read back and reach the image.
#include <gtest/gtest.h>

#include <algorithm>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

// The blocks of a sector as the DOS builds them, made here by hand.
std::vector<uint8_t> headerGcr(int track, int sector, uint8_t id1, uint8_t id2) {
  const uint8_t t = static_cast<uint8_t>(track), s = static_cast<uint8_t>(sector);
  return sim::gcrEncode(std::vector<uint8_t>{0x08, static_cast<uint8_t>(s ^ t ^ id2 ^ id1), s, t,
                                             id2, id1, 0x0F, 0x0F});
}

std::vector<uint8_t> dataGcr(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> block = {0x07};
  uint8_t sum = 0;
  for (uint8_t b : data) sum ^= b;
  block.insert(block.end(), data.begin(), data.end());
  block.insert(block.end(), {sum, 0x00, 0x00});
  return sim::gcrEncode(block);
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> run(uint8_t value, int count) {
  return std::vector<uint8_t>(static_cast<size_t>(count), value);
}

enum class Leave { kToReading, kByStepping };

// Writes `bytes` from the first byte boundary after `start` on, one at each byte-ready, then
// goes back to reading at the byte-ready after the last (as the DOS does), or steps the head
// off the track still writing (and comes back reading).
void writeFrom(DiskMechanism& m, Head& head, Cycle start, const std::vector<uint8_t>& bytes,
               Leave leave = Leave::kToReading) {
  head.setWrite(true, start);
  Cycle t = start;
  for (uint8_t b : bytes) {
    const Cycle at = m.nextByteReady(t);
    ASSERT_NE(at, DiskMechanism::kNoEvent);
    m.writeByte(at, b);
    t = at + 1;
  }
  const Cycle end = m.nextByteReady(t);
  if (leave == Leave::kToReading) {
    head.setWrite(false, end);
    return;
  }
  head.stepAt(+1, end);
  head.setWrite(false, end + 1000);
  head.stepAt(-1, end + 2000);
}

// The block after the sync in front of sector s's header, first met after `from`.
std::optional<Block> headerBlock(const DiskMechanism& m, int track, int s, Cycle from) {
  for (const Block& b : blocksOf(watch(m, from, from + 2 * revolution(track)))) {
    const auto h = decoded(b, sim::kHeaderGcrBytes);
    if (h && (*h)[0] == 0x08 && (*h)[2] == s && (*h)[3] == track) return b;
  }
  return std::nullopt;
}

std::vector<uint8_t> newData(int seed) {
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(seed * 91 + i * 5);
  return data;
}

TEST(Write, TheByteRhythmRunsOnAndSyncIsOff) {
  struct Case {
    int track;
    Cycle delay;  // from the last byte read to the switch
  };
  for (const auto& [track, delay] : std::vector<Case>{{5, 0}, {20, 3}, {28, 0}, {33, 17}}) {
    SCOPED_TRACE(track);
    const Cycle cell8 = 2 * static_cast<Cycle>(sim::zoneOf(track).cellQuarters);
    auto isByteTime = [&](Cycle gap) { return gap == cell8 || gap == cell8 + 1; };
    sim::DiskImage disk = patternDisk();
    const std::vector<uint8_t> before = disk.bytes();
    DiskMechanism m(disk);
    Head head(m);
    head.seek(2 * track);
    const std::optional<Block> header = headerBlock(m, track, 2, head.now());
    ASSERT_TRUE(header);
    const Cycle lastRead = header->at[4];
    head.setWrite(true, lastRead + delay);
    EXPECT_TRUE(m.writeMode());
    EXPECT_TRUE(isByteTime(m.nextByteReady(lastRead + delay) - lastRead));
    Cycle t = lastRead + delay;
    Cycle previous = lastRead;
    // Far enough to pass where the data block's sync is.
    for (int i = 0; i < 40; ++i) {
      const Cycle at = m.nextByteReady(t);
      EXPECT_TRUE(isByteTime(at - previous)) << at - previous;
      Cycle seen = 0;
      uint8_t byte = 0;
      EXPECT_TRUE(m.lastByteReady(previous, at, &seen, &byte));
      EXPECT_EQ(seen, at);
      for (Cycle c = t; c < at; ++c) {
        ASSERT_NE(m.sense(c) & DiskMechanism::kNoSync, 0) << "no SYNC while writing";
      }
      EXPECT_EQ(m.senseStableUntil(at), DiskMechanism::kNoEvent);
      previous = at;
      t = at + 1;
    }
    // Writing nothing changes nothing.
    head.setWrite(false, t);
    EXPECT_EQ(disk.bytes(), before);
    EXPECT_TRUE(headerBlock(m, track, 2, t));
  }
}

// As the DOS writes a block: find the header, count the 9 gap bytes, switch to writing and put
// a sync and the new data block where the old one was.
TEST(Write, ADataBlockOverTheOldOneReachesTheImage) {
  struct Case {
    int track, sector;
    bool writeProtected;
    Leave leave = Leave::kToReading;
  };
  for (const Case& c : std::vector<Case>{{3, 5, false},
                                         {3, 5, true},
                                         {18, 0, false},
                                         {33, 16, false},
                                         {26, 17, false, Leave::kByStepping}}) {
    SCOPED_TRACE(testing::Message()
                 << c.track << "/" << c.sector << (c.writeProtected ? " protected" : ""));
    sim::DiskImage disk = patternDisk();
    disk.setResultCode(c.track, c.sector, 0x05);
    const int n = sim::DiskImage::sectorsPerTrack(c.track);
    const int neighbour = (c.sector + 1) % n;
    disk.setResultCode(c.track, neighbour, 0x0B);
    disk.setResultCode(c.track, (c.sector + 2) % n, 0x09);
    disk.setResultCode(c.track, (c.sector + 3) % n, 0x04);
    const sim::DiskImage before = disk;
    DiskMechanism m(disk);
    m.setWriteProtect(c.writeProtected);
    EXPECT_EQ(m.sense(0) & DiskMechanism::kWritable, c.writeProtected ? 0 : 0x10);
    Head head(m);
    head.seek(2 * c.track);
    const sim::TrackBits old = m.surface(2 * c.track);

    std::vector<uint8_t> data = newData(c.track);
    if (c.track == 18) {
      data = sectorBytes(disk, 18, 0);
      data[0xA2] = 'Q';  // a BAM with another ID: the headers, not the BAM, name the disk
      data[0x90] = 'N';
    }
    const std::optional<Block> header = headerBlock(m, c.track, c.sector, head.now());
    ASSERT_TRUE(header);
    ASSERT_GE(header->at.size(), 19u);
    std::vector<uint8_t> bytes = run(0xFF, 5);
    append(bytes, dataGcr(data));
    writeFrom(m, head, header->at[18], bytes, c.leave);

    const Cycle after = head.now();
    if (c.writeProtected) {
      EXPECT_EQ(disk.fileBytes(), before.fileBytes());
      for (uint32_t i = 0; i < old.size(); ++i)
        ASSERT_EQ(m.surface(2 * c.track).bit(i), old.bit(i));
      continue;
    }
    EXPECT_EQ(sectorBytes(disk, c.track, c.sector), data);
    EXPECT_EQ(disk.resultCode(c.track, c.sector), 0x01);
    EXPECT_EQ(disk.resultCode(c.track, neighbour), 0x0B);
    EXPECT_EQ(disk.resultCode(c.track, (c.sector + 2) % n), 0x09);
    EXPECT_EQ(disk.resultCode(c.track, (c.sector + 3) % n), 0x04);
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < sim::DiskImage::sectorsPerTrack(t); ++s) {
        if (t == c.track && s == c.sector) continue;
        ASSERT_EQ(sectorBytes(disk, t, s), sectorBytes(before, t, s)) << t << "/" << s;
      }
    }

    // The head reads the new block after the header from then on, and the next sector still.
    const std::vector<Block> blocks = blocksOf(watch(m, after, after + 2 * revolution(c.track)));
    bool seenNew = false, seenNext = false;
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      const auto h = decoded(blocks[i], sim::kHeaderGcrBytes);
      if (!h || (*h)[0] != 0x08) continue;
      const auto d = decoded(blocks[i + 1], sim::kDataGcrBytes);
      ASSERT_TRUE(d);
      const std::vector<uint8_t> read(d->begin() + 1, d->begin() + 257);
      if ((*h)[2] == c.sector) {
        EXPECT_EQ(read, data);
        seenNew = true;
      }
      if ((*h)[2] == (c.sector + 4) % n) {
        EXPECT_EQ(read, sectorBytes(before, c.track, (c.sector + 4) % n));
        seenNext = true;
      }
    }
    EXPECT_TRUE(seenNew);
    EXPECT_TRUE(seenNext);
  }
}

// A whole track as a format writes it, from wherever the head is: syncs, headers under a new
// ID, gaps, data blocks, then gap bytes to the end of the revolution.
TEST(Write, ATrackWrittenFromScratchDecodesBack) {
  constexpr int kTrack = 20;
  constexpr uint8_t kNewId1 = 'X', kNewId2 = 'Y';
  sim::DiskImage disk = patternDisk();
  disk.setResultCode(kTrack, 3, 0x05);
  disk.setResultCode(kTrack, 7, 0x03);
  const sim::DiskImage before = disk;
  DiskMechanism m(disk);
  Head head(m);
  head.seek(2 * kTrack);

  std::vector<uint8_t> bytes;
  for (int s = 0; s < 19; ++s) {
    append(bytes, run(0xFF, 5));
    append(bytes, headerGcr(kTrack, s, kNewId1, kNewId2));
    append(bytes, run(0x55, 9));
    append(bytes, run(0xFF, 5));
    append(bytes, dataGcr(newData(s)));
    append(bytes, run(0x55, 8));
  }
  const size_t wholeBytes = sim::zoneOf(kTrack).bits / 8;
  ASSERT_LT(bytes.size(), wholeBytes);
  append(bytes, run(0x55, static_cast<int>(wholeBytes - bytes.size())));
  writeFrom(m, head, head.now() + 12345, bytes);

  for (int s = 0; s < 19; ++s) {
    EXPECT_EQ(sectorBytes(disk, kTrack, s), newData(s)) << s;
    EXPECT_EQ(disk.resultCode(kTrack, s), 0x01) << s;
  }
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; t != kTrack && s < sim::DiskImage::sectorsPerTrack(t); ++s) {
      ASSERT_EQ(sectorBytes(disk, t, s), sectorBytes(before, t, s)) << t << "/" << s;
    }
  }
  // Read back: the new headers, one after the other with 8 gap bytes between the sectors.
  const Cycle after = head.now();
  const std::vector<Block> blocks = blocksOf(watch(m, after, after + revolution(kTrack) + 1000));
  int headers = 0;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const auto h = decoded(blocks[i], sim::kHeaderGcrBytes);
    if (!h || (*h)[0] != 0x08) continue;
    EXPECT_EQ((*h)[4], kNewId2);
    EXPECT_EQ((*h)[5], kNewId1);
    ++headers;
    if ((*h)[2] != 18) {
      EXPECT_EQ(blocks[i + 1].bytes.size(), size_t(325 + 8 + 1));
    }
  }
  EXPECT_GE(headers, 18);
}

// Between two tracks the written bits are there to be read, but belong to no track of the
// image; the half-track, written once, reads as written (the rest as the head heard it there).
TEST(Write, OnAHalfTrackOnlyTheSurfaceChanges) {
  sim::DiskImage disk = patternDisk();
  const std::vector<uint8_t> before = disk.bytes();
  DiskMechanism m(disk);
  Head head(m);
  head.seek(37);
  std::vector<uint8_t> bytes = run(0xFF, 5);
  append(bytes, {0x52, 0x9A, 0x4D, 0x25, 0x55});
  writeFrom(m, head, head.now() + 100, bytes);
  EXPECT_EQ(disk.bytes(), before);
  const std::vector<uint8_t> written = {0x52, 0x9A, 0x4D, 0x25, 0x55};
  int seen = 0;
  for (const Block& b : blocksOf(watch(m, head.now(), head.now() + 2 * revolution(18) + 1000))) {
    seen += b.bytes.size() >= 5 && std::equal(written.begin(), written.end(), b.bytes.begin());
  }
  EXPECT_EQ(seen, 2) << "once a revolution";
  EXPECT_FALSE(m.surface(37).blank());
  EXPECT_TRUE(m.surface(39).blank());
}

}  // namespace
}  // namespace mechtest
