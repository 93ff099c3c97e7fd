// Disk geometry and image layout: sector counts, steps, indexes, offsets, BAM bits, step orders.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "image/image.h"

namespace {

// Both ends are inclusive and tracks count from 1, which is why the tables are read at t - 1.
struct Zone {
  int first, last, sectors, step;
};
const Zone kZones[] = {{1, 17, 21, 10}, {18, 24, 19, 10}, {25, 30, 18, 11}, {31, 40, 17, 9}};

TEST(Geometry, TablesFollowTheZonesOfAllFortyTracks) {
  for (const Zone& z : kZones) {
    for (int t = z.first; t <= z.last; ++t) {
      EXPECT_EQ(SectorsPerTrack[t - 1], z.sectors) << "track " << t;
      EXPECT_EQ(TrackInterleave[t - 1], z.step) << "track " << t;
    }
  }
  // 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17 = 357 + 133 + 108 + 85 = 683. Tracks 36 to 40 have table
  // entries but are not part of this sum.
  int total = 0;
  for (int t = 1; t <= kImportTracks; ++t) total += SectorsPerTrack[t - 1];
  EXPECT_EQ(total, kImportSectors);
}

// The index is the number of sectors on all lower tracks plus the sector: track 18 starts at 17 *
// 21 = 357, so 24/18 is 357 + 6 * 19 + 18 = 489.
struct Place {
  int track, sector;
  unsigned index;
};
const Place kPlaces[] = {
    {1, 0, 0},     {1, 20, 20},  {2, 0, 21},    {17, 20, 356}, {18, 0, 357},
    {24, 18, 489}, {25, 0, 490}, {30, 17, 597}, {31, 0, 598},  {35, 0, 666},
    {35, 16, 682}, {36, 0, 683}, {40, 16, 767},
};

TEST(Geometry, SectorIndexAndImageOffsetAtZoneBorders) {
  for (const Place& p : kPlaces) {
    EXPECT_EQ(sectorIndex(p.track, p.sector), p.index) << p.track << "/" << p.sector;
    EXPECT_EQ(imageOffset(p.track, p.sector), p.index * 256u) << p.track << "/" << p.sector;
  }
  EXPECT_EQ(imageOffset(18, 0), 91392u);
  // 682 * 256 is more than 65535, so an offset computed or returned in 16 bits would wrap and fail
  // here.
  EXPECT_EQ(imageOffset(35, 16), 174592u);  // beyond 16 bits
}

TEST(Geometry, SectorIndexesOfTracksOneToThirtyFiveAreDenseAndInOrder) {
  // Runs on across track borders, so a gap or an overlap between two tracks fails at the first
  // sector after it.
  unsigned expected = 0;
  for (int t = 1; t <= kImportTracks; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      ASSERT_EQ(sectorIndex(t, s), expected) << t << "/" << s;
      ++expected;
    }
  }
}

// A track has four bytes from 4 * track: a free count, then three bytes of sector bits, lowest bit
// first. The bit is at byte 4 * track + 1 + sector / 8, bit sector % 8; for 17/20 that is 68 + 1 +
// 2 = 71, bit 4.
struct BamBit {
  int track, sector, byte, bit;
};
const BamBit kBamBits[] = {
    {1, 0, 5, 0},    {1, 7, 5, 7},   {1, 8, 6, 0},     {1, 20, 7, 4},
    {17, 20, 71, 4}, {18, 0, 73, 0}, {35, 16, 143, 0},
};

TEST(Geometry, EachSectorIsExactlyOneBamBit) {
  for (const BamBit& b : kBamBits) {
    uint8_t bam[256] = {};
    // A set bit means free, so a BAM of zeros has the sector allocated.
    EXPECT_FALSE(isSectorFree(bam, b.track, b.sector));
    bam[b.byte] = static_cast<uint8_t>(1 << b.bit);
    EXPECT_TRUE(isSectorFree(bam, b.track, b.sector)) << b.track << "/" << b.sector;
    // No other sector of tracks 1-35 reads that bit.
    for (int t = 1; t <= kImportTracks; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        if (t == b.track && s == b.sector) continue;
        ASSERT_FALSE(isSectorFree(bam, t, s))
            << t << "/" << s << " reads the bit of " << b.track << "/" << b.sector;
      }
    }
  }
}

TEST(Geometry, FreeCountBytesAreNotBits) {
  uint8_t bam[256] = {};
  // Fills just the free count of each track. A lookup that forgot the + 1 past the count byte
  // would report sectors as free.
  for (int t = 1; t <= kImportTracks; ++t) bam[4 * t] = 0xFF;
  for (int t = 1; t <= kImportTracks; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) EXPECT_FALSE(isSectorFree(bam, t, s));
  }
}

struct ZoneOrder {
  int track;
  std::vector<int> order;
};
// The next sector is the last plus the zone's step, less the sector count when it runs over. Track
// 25 has 18 sectors and step 11: 0, 11, 22 - 18 = 4, 15, 26 - 18 = 8, 19 - 18 = 1.
const ZoneOrder kOrders[] = {
    {1, {0, 10, 20, 9, 19, 8, 18, 7, 17, 6, 16, 5, 15, 4, 14, 3, 13, 2, 12, 1, 11}},
    {17, {0, 10, 20, 9, 19, 8, 18, 7, 17, 6, 16, 5, 15, 4, 14, 3, 13, 2, 12, 1, 11}},
    {18, {0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16, 7, 17, 8, 18, 9}},
    {25, {0, 11, 4, 15, 8, 1, 12, 5, 16, 9, 2, 13, 6, 17, 10, 3, 14, 7}},
    {31, {0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8}},
    {35, {0, 9, 1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8}},
};

TEST(Geometry, StepOrdersOfTheFourZones) {
  for (const ZoneOrder& z : kOrders) {
    // The longest order has 21 entries, so 24 leaves room for the untouched 0xEE that is checked
    // right after the last one.
    uint8_t order[24];
    memset(order, 0xEE, sizeof order);
    stepOrder(z.track, order);
    std::vector<int> got(order, order + z.order.size());
    EXPECT_EQ(got, z.order) << "track " << z.track;
    EXPECT_EQ(order[z.order.size()], 0xEE) << "wrote beyond the track's sectors";
  }
}

TEST(Geometry, EveryStepOrderVisitsEachSectorOnce) {
  for (int t = 1; t <= 40; ++t) {
    uint8_t order[24];
    stepOrder(t, order);
    // The set drops duplicates. As many distinct values as the track has sectors, with the largest
    // below that count, can only be 0 to count - 1, once each.
    std::set<int> seen(order, order + SectorsPerTrack[t - 1]);
    EXPECT_EQ(seen.size(), SectorsPerTrack[t - 1]) << "track " << t;
    EXPECT_LT(*seen.rbegin(), SectorsPerTrack[t - 1]) << "track " << t;
  }
}

}  // namespace
