// The surface's reader interface: what it says passes the head is what the mechanism's own
// outputs (SYNC and byte-ready) show, header after header.
#include "sim/disk/head_reader.h"

#include <gtest/gtest.h>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

TEST(HeadReader, HeadersComeInTurnWhereTheOutputsShowThem) {
  for (int track : {3, 24, 33}) {
    SCOPED_TRACE(track);
    sim::DiskImage disk = patternDisk();
    DiskMechanism m(disk);
    Head head(m);
    head.seek(2 * track);
    const sim::HeadReader reader(m);
    const Cycle from = head.now();
    const std::vector<Block> blocks = blocksOf(watch(m, from, from + revolution() + 5000));
    Cycle t = from;
    int previous = -1, headers = 0;
    for (const Block& b : blocks) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (!h || (*h)[0] != 0x08) continue;
      const std::optional<sim::HeadReader::Header> next = reader.nextHeader(t);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->syncEnd, b.syncOff);
      EXPECT_EQ(next->ready, b.at[9]);
      EXPECT_EQ(std::vector<uint8_t>(next->bytes.begin(), next->bytes.end()), *h);
      EXPECT_TRUE(next->validGcr);
      EXPECT_TRUE(next->checksumRight);
      if (previous >= 0) {
        EXPECT_EQ((*h)[2], (previous + 1) % sim::DiskImage::sectorsPerTrack(track));
      }
      previous = (*h)[2];
      ++headers;
      // Between this header and the next one comes the data block's sync.
      const Cycle dataSync = reader.nextSyncEnd(next->syncEnd + 1);
      EXPECT_GT(dataSync, next->ready);
      t = dataSync + 1;
      for (size_t i = 0; i < b.at.size(); ++i) ASSERT_EQ(reader.bitsBefore(b.at[i]), b.bytes[i]);
    }
    EXPECT_GE(headers, sim::DiskImage::sectorsPerTrack(track));
  }
}

// Between two tracks syncs come, and blocks that begin like headers now and then, but none checks
// out; where nothing is written no sync comes.
TEST(HeadReader, OffTheTracks) {
  sim::DiskImage disk = patternDisk();
  DiskMechanism m(disk);
  Head head(m);
  const sim::HeadReader reader(m);
  for (int halfTrack : {5, 37, 53, 65}) {
    SCOPED_TRACE(halfTrack);
    head.seek(halfTrack);
    EXPECT_LT(reader.nextSyncEnd(head.now()), head.now() + revolution() / 10) << "syncs come";
    for (Cycle t = head.now(); t < head.now() + revolution();) {
      const auto h = reader.nextHeader(t);
      if (!h) break;
      EXPECT_FALSE(h->validGcr && h->checksumRight) << int(h->bytes[2]) << "/" << int(h->bytes[3]);
      t = h->syncEnd + 1;
    }
  }
  head.seek(72);
  EXPECT_EQ(reader.nextSyncEnd(head.now()), DiskMechanism::kNoEvent);
  EXPECT_FALSE(reader.nextHeader(head.now()));
}

}  // namespace
}  // namespace mechtest
