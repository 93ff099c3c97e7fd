// The disk controller as the 1541's own controller code runs it: passes of its timer interrupt,
// sectors where the surface has them, the window a read waits for, stepping, the motor, and the
// results the image's error codes give.
#include "sim/drive/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "../mechanism/mechanism_rig.h"
#include "sim/disk/d64_track.h"
#include "sim/disk/disk.h"

namespace {

using sim::DiskController;
using sim::DiskImage;
using sim::kMicro;
using sim::kMilli;
using sim::kSecond;
using sim::Nanos;

constexpr Nanos kPass = DiskController::kIdlePeriod;

// One bit cell: the track's bits share out the 200 ms of a revolution.
Nanos cellOf(int track) {
  return 200 * kMilli / sim::zoneOf(track).bits;
}

// A controller whose motor runs and whose head is on `track`: one read done there.
struct Warm {
  explicit Warm(int track, DiskImage d = DiskImage()) : disk(std::move(d)), c(disk) {
    c.start(0);
    now = c.read(track, 0, 0).at + kMilli;
  }
  DiskImage disk;
  DiskController c;
  Nanos now = 0;
};

// Where the controller expects each header, checked against the surface the ROM drive's
// mechanism turns: SYNC ends with the first 0 bit after the header's 40 sync bits.
TEST(Controller, HeadersPassWhereTheSurfaceHasThem) {
  DiskImage disk = mechtest::patternDisk();
  for (int track : {1, 17, 18, 24, 25, 31, 35}) {
    SCOPED_TRACE(track);
    sim::DiskMechanism m(disk);
    mechtest::Head head(m);
    head.seek(2 * track);
    const mechtest::Cycle from = head.now() + 1000;
    const auto blocks = mechtest::blocksOf(
        mechtest::watch(m, from, from + 2 * DiskController::revolution(track) / kMicro));
    int headers = 0;
    for (const mechtest::Block& b : blocks) {
      const auto header = mechtest::decoded(b, sim::kHeaderGcrBytes);
      if (!header || (*header)[0] != sim::kHeaderId) continue;
      const int sector = (*header)[2];
      const Nanos syncEnd = b.syncOff * kMicro;
      const Nanos expected =
          DiskController::headerAt(track, sector, syncEnd - 200 * cellOf(track)) +
          41 * cellOf(track);
      EXPECT_LE(std::max(syncEnd, expected) - std::min(syncEnd, expected), kMicro) << sector;
      ++headers;
    }
    EXPECT_GE(headers, DiskImage::sectorsPerTrack(track));
  }
}

// The controller looks at the queue once a pass: every job stored within the same pass's period
// is carried out alike, and the periods are about 15 ms long. (A seek is done by the first
// header its pass meets.)
TEST(Controller, JobsAreTakenUpAtPasses15msApart) {
  Warm w(18);
  std::vector<Nanos> results;
  for (Nanos t = w.now; t < w.now + 90 * kMilli; t += 500 * kMicro) {
    DiskController copy = w.c;
    results.push_back(copy.seek(18, t).at);
  }
  std::vector<size_t> steps;
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_GE(results[i], results[i - 1]);
    if (results[i] != results[i - 1]) steps.push_back(i);
  }
  ASSERT_GE(steps.size(), 4u);
  // Stores 0.5 ms apart: a new pass every 30 of them (14,997 us).
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_EQ(steps[i] - steps[i - 1], 30u);
}

// A read ends 25.5 ms after its sector's data block has passed the head, and on the head's
// track within the window's wait: at most a revolution and a half after it was stored.
TEST(Controller, AReadEndsWithTheDecodeAfterItsDataBlock) {
  for (int track : {1, 18, 25, 35}) {
    SCOPED_TRACE(track);
    Warm w(track);
    // Sync, header, gap, sync, data block: 2,845 of the 200 ms revolution's cells.
    const Nanos dataRead = 2845 * 200 * kMilli / sim::zoneOf(track).bits;
    Nanos t = w.now;
    for (int i = 0; i < 40; ++i) {
      const int sector = (i * 7) % DiskImage::sectorsPerTrack(track);
      const DiskController::Result r = w.c.read(track, sector, t);
      EXPECT_EQ(r.code, 0x01);
      const Nanos header = r.at - 25490 * kMicro - dataRead;
      EXPECT_EQ(DiskController::headerAt(track, sector, header - kMicro), header) << i;
      EXPECT_GT(r.at - t, 25490 * kMicro + 2 * (dataRead / 10));
      EXPECT_LT(r.at - t, 3 * DiskController::revolution(track) / 2 + 25490 * kMicro);
      t = r.at + (i % 5) * 3 * kMilli + 777 * kMicro;
    }
    EXPECT_EQ(w.c.headTrack(), track);
  }
}

// The pass takes a read only when the first header it meets is 2 to 7 sectors before the wanted
// one: the next sector after a read is not in the window, so it waits most of a revolution; one
// 5 sectors further is read within the same revolution.
TEST(Controller, AReadWaitsForItsWindow) {
  Warm w(18);
  const Nanos rev = DiskController::revolution(18);
  for (int s = 0; s < 19; ++s) {
    DiskController next = w.c, later = w.c;
    const Nanos first = w.c.read(18, s, w.now).at;
    w.now = first + kMilli;
    const Nanos soon = next.read(18, (s + 1) % 19, w.now).at - w.now;
    const Nanos far = later.read(18, (s + 7) % 19, w.now).at - w.now;
    EXPECT_GT(soon, rev / 2) << s;
    EXPECT_LT(far, rev / 2) << s;
  }
}

// A job for another track: one half-track a pass, then 6 passes of settling before the job is
// looked at (one track: about 120 ms before the rotation's wait).
TEST(Controller, AnotherTrackCostsAPassAHalfTrackAndTheSettling) {
  struct Case {
    int from, to;
  };
  for (Case k : std::vector<Case>{{18, 19}, {20, 18}, {18, 1}, {18, 35}, {1, 35}}) {
    SCOPED_TRACE(testing::Message() << k.from << "->" << k.to);
    Warm w(k.from);
    const int halfTracks = 2 * std::abs(k.to - k.from);
    const Nanos seek = static_cast<Nanos>(halfTracks + 6) * kPass;
    const Nanos done = w.c.read(k.to, 0, w.now).at;
    EXPECT_GT(done - w.now, seek);
    EXPECT_LT(done - w.now, seek + kPass + 3 * DiskController::revolution(k.to) / 2 + 26 * kMilli);
    EXPECT_EQ(w.c.headTrack(), k.to);
  }
}

// The motor starts with the first job after power-on and is up to speed about 0.9 s later; it
// stops about 3.8 s after the last job, and the next job waits for it again.
TEST(Controller, TheMotorSpinsUpAndStopsAfterIdle) {
  DiskImage disk;
  DiskController c(disk);
  c.start(0);
  const DiskController::Result cold = c.read(18, 3, 2 * kSecond);
  EXPECT_GT(cold.at - 2 * kSecond, 880 * kMilli);
  EXPECT_LT(cold.at - 2 * kSecond, 1300 * kMilli);
  EXPECT_TRUE(c.motorOn(cold.at + 3700 * kMilli));
  EXPECT_FALSE(c.motorOn(cold.at + 3900 * kMilli));
  DiskController warm = c;
  const Nanos soon = warm.read(18, 3, cold.at + 3 * kSecond).at - (cold.at + 3 * kSecond);
  const Nanos late = c.read(18, 3, cold.at + 5 * kSecond).at - (cold.at + 5 * kSecond);
  EXPECT_LT(soon, 400 * kMilli);
  EXPECT_GT(late, 880 * kMilli);
}

// What the image's error codes give. The wanted sector's data errors come after its data block;
// a header the search cannot match ends the job with $02 after 90 syncs (about 0.43 s on a track
// of 21 sectors); a header checksum or ID error ends any job whose pass meets it first.
TEST(Controller, ErrorsAreFoundWhereTheControllerMeetsThem) {
  struct Case {
    uint8_t code;           // of sector 10 of track 17
    uint8_t result;         // of a read of sector 10
    Nanos atLeast, atMost;  // after the read of the sector before
  };
  const Nanos rev = DiskController::revolution(17);
  const Case cases[] = {
      {0x04, 0x04, 25 * kMilli, 3 * rev / 2 + 30 * kMilli},
      {0x05, 0x05, 25 * kMilli, 3 * rev / 2 + 30 * kMilli},
      {0x06, 0x05, 25 * kMilli, 3 * rev / 2 + 30 * kMilli},
      {0x07, 0x01, 25 * kMilli, 3 * rev / 2 + 30 * kMilli},  // no surface gives it: read fine
      {0x02, 0x02, 2 * rev, 7 * rev / 2},
      {0x03, 0x02, 2 * rev, 7 * rev / 2},
      {0x09, 0x02, 2 * rev, 7 * rev / 2},
      {0x0B, 0x02, 2 * rev, 7 * rev / 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(k.code));
    DiskImage disk;
    disk.setResultCode(17, 10, k.code);
    Warm w(17, disk);
    const Nanos before = w.c.read(17, 3, w.now).at;  // the pass then meets header 5 or so
    const DiskController::Result r = w.c.read(17, 10, before + kMilli);
    EXPECT_EQ(r.code, k.result);
    EXPECT_GE(r.at - before, k.atLeast);
    EXPECT_LE(r.at - before, k.atMost);
  }
  // A damaged header met first, whichever sector the job wants. The passes meet the headers
  // 15 ms apart, so that it takes a few seconds of them to meet every header first.
  for (uint8_t code : {uint8_t{0x09}, uint8_t{0x0B}}) {
    DiskImage disk;
    disk.setResultCode(17, 10, code);
    Warm w(17, disk);
    std::set<uint8_t> seen;
    for (Nanos t = w.now; t < w.now + 3 * kSecond; t += 15 * kMilli) {
      DiskController copy = w.c;
      seen.insert(copy.read(17, 14, t).code);
    }
    EXPECT_EQ(seen, (std::set<uint8_t>{0x01, code}));
  }
}

// Half a track off, the head hears both tracks: the first block that begins like a header fails
// its checksum ($09, 35-80 ms on the ROM drive). Beside the disk's last track it reads that one.
TEST(Controller, OffTheTrackTheHeadHearsBothNeighbours) {
  Warm w(17);
  const Nanos back = w.c.offsetHead(1, w.now);
  EXPECT_EQ(w.c.headHalfTrack(), 35);
  EXPECT_LT(back - w.now, kPass + kMilli);
  const DiskController::Result r = w.c.read(17, 4, back);
  EXPECT_EQ(r.code, 0x09);
  EXPECT_GT(r.at - back, 35 * kMilli);
  EXPECT_LT(r.at - back, 80 * kMilli + kPass);
  w.c.offsetHead(-1, r.at);
  EXPECT_EQ(w.c.read(17, 4, r.at + kPass).code, 0x01);

  Warm last(35);
  const Nanos beside = last.c.offsetHead(1, last.now);
  EXPECT_EQ(last.c.headHalfTrack(), 71);
  EXPECT_EQ(last.c.read(35, 4, beside).code, 0x01);
}

// A bump sends the head against the stop at track 1; the next job steps back from there.
TEST(Controller, ABumpStepsToTrackOne) {
  Warm w(17);
  const DiskController::Result bump = w.c.bump(w.now);
  EXPECT_EQ(bump.code, 0x01);
  EXPECT_LT(bump.at - w.now, kPass + kMilli);
  EXPECT_EQ(w.c.headTrack(), 1);
  // 92 half-tracks out, settling, then 32 back: more than 2 s before the read can begin.
  const Nanos done = w.c.read(17, 0, bump.at + kMilli).at;
  EXPECT_GT(done - bump.at, (92 + 6 + 32 + 6) * kPass);
  EXPECT_EQ(w.c.headTrack(), 17);
}

// A write waits for a window 9 to 11 sectors ahead, writes, and is verified at a later window: it
// takes longer than a read, and a data error of the sector goes with the new data block.
TEST(Controller, AWriteIsVerifiedAndReplacesTheDataBlock) {
  DiskImage disk;
  disk.setResultCode(18, 6, 0x05);
  Warm w(18, disk);
  DiskController reader = w.c;
  const Nanos read = reader.read(18, 6, w.now).at - w.now;
  const DiskController::Result written = w.c.write(18, 6, w.now);
  EXPECT_EQ(written.code, 0x01);
  EXPECT_GT(written.at - w.now, read);
  EXPECT_LT(written.at - w.now, 3 * DiskController::revolution(18));
  EXPECT_EQ(w.disk.resultCode(18, 6), 0x01);
  EXPECT_EQ(w.c.read(18, 6, written.at + 30 * kMilli).code, 0x01);
}

// A format steps out to track 1 and formats every track: about 75 s, the head on track 35.
TEST(Controller, AFormatTakesAbout75Seconds) {
  Warm w(18);
  const Nanos done = w.c.format(w.now);
  EXPECT_GT(done - w.now, 70 * kSecond);
  EXPECT_LT(done - w.now, 80 * kSecond);
  EXPECT_EQ(w.c.headTrack(), 35);
}

TEST(Controller, JobOffTheDiskEndsAtTheNextPassWithoutMovingTheHead) {
  Warm w(18);
  for (auto [t, s] :
       std::vector<std::pair<int, int>>{{0, 0}, {36, 0}, {18, 19}, {41, 0}, {-1, 3}}) {
    const DiskController::Result r = w.c.read(t, s, w.now);
    EXPECT_EQ(r.code, 0x02);
    EXPECT_LE(r.at - w.now, kPass + kMilli);
    EXPECT_EQ(w.c.headTrack(), 18);
    w.now = r.at;
  }
}

TEST(Controller, DeliverCopiesGoodAndChecksumDataOnly) {
  DiskImage disk;
  std::fill(disk.sector(9, 2), disk.sector(9, 2) + 256, static_cast<uint8_t>(0x42));
  DiskController c(disk);
  struct Case {
    uint8_t code;
    bool copied;
  };
  for (Case k : std::vector<Case>{{0x01, true}, {0x05, true}, {0x04, false}, {0x02, false}}) {
    std::array<uint8_t, 256> out;
    out.fill(0xEE);
    c.deliver(9, 2, k.code, out.data());
    const uint8_t expected = k.copied ? 0x42 : 0xEE;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == expected; }))
        << int(k.code);
  }
}

}  // namespace
