// The disk controller's rotation and head model, and its read results.
#include "sim/controller.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim/disk.h"

namespace {

using sim::DiskController;
using sim::DiskImage;
using sim::kMilli;
using sim::Nanos;

constexpr Nanos kRev = DiskController::kRevolution;

TEST(Controller, SlotLengthsByZone) {
  const std::vector<std::pair<int, double>> zones = {{1, 9.52},   {17, 9.52},  {18, 10.53},
                                                     {24, 10.53}, {25, 11.11}, {30, 11.11},
                                                     {31, 11.76}, {35, 11.76}};
  for (auto [track, ms] : zones) {
    EXPECT_NEAR(static_cast<double>(DiskController::slotLength(track)) / kMilli, ms, 0.01) << track;
  }
}

TEST(Controller, ReadOnTheCurrentTrackTakesLessThanARevolutionAndASlot) {
  DiskImage disk;
  DiskController c(disk);
  for (int track : {1, 17, 18, 24, 25, 30, 31, 35}) {
    c.startRead(track, 0, 0);  // the head is on the track from now on
    const Nanos limit = kRev + DiskController::slotLength(track);
    for (int s = 0; s < DiskImage::sectorsPerTrack(track); ++s) {
      for (Nanos start : {Nanos{10 * sim::kSecond}, Nanos{10 * sim::kSecond + 3 * kMilli},
                          Nanos{10 * sim::kSecond + 77 * kMilli + 123}}) {
        const Nanos done = c.startRead(track, s, start);
        EXPECT_GT(done, start);
        EXPECT_LT(done - start, limit) << track << "/" << s;
      }
    }
    EXPECT_EQ(c.headTrack(), track);
  }
}

TEST(Controller, NextSectorPassesOneSlotLater) {
  DiskImage disk;
  DiskController c(disk);
  for (int track : {1, 18, 25, 31}) {
    const int n = DiskImage::sectorsPerTrack(track);
    Nanos done = c.startRead(track, 0, 0);
    for (int i = 1; i <= n; ++i) {
      const Nanos next = c.startRead(track, i % n, done);
      const Nanos gap = next - done;
      EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(DiskController::slotLength(track)),
                  2.0)
          << track << "/" << i;
      done = next;
    }
  }
}

TEST(Controller, WholeRevolutionBetweenReadsOfTheSameSector) {
  DiskImage disk;
  DiskController c(disk);
  const Nanos first = c.startRead(18, 7, 0);
  EXPECT_EQ(c.startRead(18, 7, first), first + kRev);
}

TEST(Controller, StartAnglesDifferBetweenTracks) {
  // With no index hole, sector 0 of every track lies somewhere else: not all tracks agree.
  std::vector<Nanos> phases;
  for (int t = 1; t <= 35; ++t) phases.push_back(DiskController::slotBegins(t, 0, 0));
  std::sort(phases.begin(), phases.end());
  EXPECT_GT(std::unique(phases.begin(), phases.end()) - phases.begin(), 20);
}

TEST(Controller, SeekCostsItsStepsAndSettling) {
  DiskImage disk;
  struct Case {
    int from, to;
  };
  for (Case k : std::vector<Case>{{18, 1}, {18, 35}, {1, 35}, {18, 19}, {20, 18}}) {
    DiskController c(disk);
    c.startRead(k.from, 0, 0);
    const Nanos start = 5 * sim::kSecond;
    const Nanos done = c.startRead(k.to, 0, start);
    const Nanos seek =
        static_cast<Nanos>(std::abs(k.to - k.from)) * 15 * kMilli + DiskController::kSettle;
    EXPECT_GE(done - start, seek) << k.from << "->" << k.to;
    EXPECT_LT(done - start, seek + kRev + DiskController::slotLength(k.to))
        << k.from << "->" << k.to;
    EXPECT_EQ(c.headTrack(), k.to);
  }
}

TEST(Controller, BadSectorsCostTheRetries) {
  DiskImage good;
  DiskImage bad = good;
  bad.setResultCode(17, 4, 0x05);
  bad.setResultCode(17, 5, 0x04);
  bad.setResultCode(17, 6, 0x02);
  bad.setResultCode(17, 7, 0x03);
  DiskController g(good), b(bad);
  const Nanos start = 3 * sim::kSecond;
  auto extra = [&](int sector) {
    return static_cast<long long>(b.startRead(17, sector, start)) -
           static_cast<long long>(g.startRead(17, sector, start));
  };
  EXPECT_EQ(extra(4), static_cast<long long>(5 * kRev));
  EXPECT_EQ(extra(5), static_cast<long long>(5 * kRev));
  EXPECT_GT(extra(6), extra(4));
  EXPECT_GT(extra(7), extra(4));
  EXPECT_LT(extra(7), static_cast<long long>(2 * sim::kSecond));
  EXPECT_EQ(extra(8), 0);
}

TEST(Controller, ReadIntoCopiesGoodAndChecksumDataOnly) {
  DiskImage disk;
  for (int s = 0; s < 4; ++s)
    std::fill(disk.sector(9, s), disk.sector(9, s) + 256, static_cast<uint8_t>(0x40 + s));
  disk.setResultCode(9, 1, 0x05);
  disk.setResultCode(9, 2, 0x04);
  disk.setResultCode(9, 3, 0x00);  // many images write $00 for "no error"
  DiskController c(disk);
  struct Case {
    int track, sector;
    uint8_t result;
    bool copied;
  };
  for (Case k : std::vector<Case>{{9, 0, 0x01, true},
                                  {9, 1, 0x05, true},
                                  {9, 2, 0x04, false},
                                  {9, 3, 0x01, true},
                                  {36, 0, 0x02, false},
                                  {9, 21, 0x02, false}}) {
    std::array<uint8_t, 256> out;
    out.fill(0xEE);
    EXPECT_EQ(c.readInto(k.track, k.sector, out.data()), k.result) << k.track << "/" << k.sector;
    const uint8_t expected = k.copied ? static_cast<uint8_t>(0x40 + k.sector) : 0xEE;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == expected; }))
        << k.track << "/" << k.sector;
  }
}

TEST(Controller, JobOffTheDiskEndsSoonWithoutMovingTheHead) {
  DiskImage disk;
  DiskController c(disk);
  for (auto [t, s] :
       std::vector<std::pair<int, int>>{{0, 0}, {36, 0}, {18, 19}, {41, 0}, {-1, 3}}) {
    const Nanos done = c.startRead(t, s, 1000);
    EXPECT_LE(done - 1000, 5 * kMilli);
    EXPECT_EQ(c.headTrack(), 18);
  }
}

TEST(Controller, WritesWaitForTheSectorButHaveNoRetries) {
  DiskImage disk;
  disk.setResultCode(18, 5, 0x05);
  DiskController c(disk);
  const Nanos done = c.startWrite(18, 5, 0);
  EXPECT_LT(done, kRev + DiskController::slotLength(18));
}

}  // namespace
