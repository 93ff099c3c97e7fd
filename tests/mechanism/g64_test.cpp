// G64 images: the reader takes what an independent writer (tools/d64build) lays out from the
// format's rules and refuses what the drive cannot turn; its tracks become the surface as they
// stand, at their own speed zones, half-tracks included.
#include "sim/disk/g64.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "d64build/g64writer.h"
#include "mechanism_rig.h"

namespace mechtest {
namespace {

d64::Builder someDisk() {
  d64::Builder disk("G64 DISK", "GD");
  disk.addFile("HELLO", d64::kClosed | d64::kPrg, std::vector<uint8_t>(254 * 12, 0x42));
  disk.fillFreeRandom(7);
  return disk;
}

sim::G64Image loaded(const std::vector<uint8_t>& bytes) {
  sim::G64Image g64;
  std::string reason;
  EXPECT_TRUE(g64.load(bytes, &reason)) << reason;
  return g64;
}

sim::DiskImage imageOf(const d64::Builder& disk) {
  sim::DiskImage image;
  std::string reason;
  EXPECT_TRUE(image.load(disk.image(), &reason)) << reason;
  return image;
}

TEST(G64, TakesEveryTrackTheWriterWrote) {
  const d64::Builder disk = someDisk();
  const std::vector<uint8_t> bytes = d64::g64Image(disk);
  EXPECT_TRUE(sim::G64Image::isG64(bytes));
  const sim::G64Image g64 = loaded(bytes);
  EXPECT_EQ(g64.lastHalfTrack(), 85);
  for (int t = 1; t <= 35; ++t) {
    SCOPED_TRACE(t);
    const sim::G64Image::Track* track = g64.track(2 * t);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->bytes, d64::formattedTrack(disk, t));
    EXPECT_EQ(track->speedZone, sim::zoneOf(t).density);
    EXPECT_EQ(g64.track(2 * t + 1), nullptr) << "no half-track";
  }
  EXPECT_EQ(g64.track(72), nullptr);
}

// Each refusal names what is wrong; a good image changed in one place.
TEST(G64, RefusesWhatTheDriveCannotTurn) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"another signature", [](auto& b) { b[3] = 'X'; }, "no GCR-1541 header"},
      {"cut in its header", [](auto& b) { b.resize(10); }, "no GCR-1541 header"},
      {"version 1", [](auto& b) { b[8] = 1; }, "version 1"},
      {"no entries", [](auto& b) { b[9] = 0; }, "0 half-track entries"},
      {"85 entries", [](auto& b) { b[9] = 85; }, "85 half-track entries"},
      {"tables cut off", [](auto& b) { b.resize(400); }, "tables are cut off"},
      {"an offset past the end", [](auto& b) { b[12 + 4 * 2 + 3] = 0x10; }, "half-track 4 lies"},
      {"longer than its maximum", [](auto& b) { b[10] = 0x00, b[11] = 0x10; },
       "half-track 2 is longer"},
      {"a zone for every byte", [](auto& b) { b[12 + 4 * 84 + 4 * 6] = 0x40; },
       "half-track 8 changes its speed zone"},
      {"a track cut off", [](auto& b) { b.resize(b.size() - 7930 + 100); },
       "half-track 70 is longer"},
  };
  const std::vector<uint8_t> good = d64::g64Image(someDisk());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    sim::G64Image g64;
    std::string reason;
    EXPECT_FALSE(g64.load(bytes, &reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  // A zone table entry of an empty half-track means nothing.
  std::vector<uint8_t> bytes = good;
  bytes[12 + 4 * 84 + 4 * 1] = 0x40;
  loaded(bytes);
}

// The surface of a G64 made from a disk apart from the drive's code is the one the drive makes of
// the disk's D64, bit for bit up to where the whole bytes of the G64's tracks end; and it decodes
// back to the disk.
TEST(G64Surface, IsTheSurfaceOfTheSameDisksD64) {
  const d64::Builder disk = someDisk();
  const sim::DiskSurface fromG64 = sim::DiskSurface::fromG64(loaded(d64::g64Image(disk)));
  const sim::DiskSurface fromD64 = sim::DiskSurface::fromImage(imageOf(disk));
  for (int h = 2; h <= 84; ++h) {
    SCOPED_TRACE(h);
    const sim::WrittenTrack& g = fromG64.track(h);
    const sim::WrittenTrack& d = fromD64.track(h);
    ASSERT_EQ(g.bits.size(), d.bits.size());
    EXPECT_EQ(g.density, d.density);
    EXPECT_EQ(g.start, d.start) << "the same angle at the same seed";
    ASSERT_EQ(g.bits.blank(), d.bits.blank());
    for (uint32_t i = 0; i + 8 <= g.bits.size() && !g.bits.blank(); i += 8) {
      ASSERT_EQ(g.bits.byteAt(i), d.bits.byteAt(i)) << "bit " << i;
    }
  }
  const sim::DiskImage decoded = fromG64.decodedImage();
  EXPECT_EQ(decoded.fileBytes(), disk.image());
  EXPECT_FALSE(decoded.hasErrorInfo());
}

// What the head reads of a G64's tracks: each zone's track at its density; a track stored at
// another zone than its own only at that zone's density (and a revolution of it: track 1's
// bytes at track 31's rate fill a revolution with its first 6,250 bytes); a half-track the image
// has, where otherwise the head would hear its two neighbours.
TEST(G64Surface, TracksAtTheirOwnSpeedZones) {
  const d64::Builder disk = someDisk();
  std::vector<uint8_t> track1 = d64::formattedTrack(disk, 1);
  const sim::G64Image g64 =
      loaded(d64::g64Image(disk, {{2, track1, 0}, {7, d64::formattedTrack(disk, 3), 3}}));
  sim::DiskImage image = imageOf(disk);
  sim::DiskMechanism m(image, sim::DiskSurface::fromG64(g64), sim::Spindle());
  Head head(m);
  struct Case {
    int halfTrack, density;
    int track;    // whose headers it reads
    int headers;  // at least, in a revolution
  };
  for (const Case& c : std::vector<Case>{{4, 3, 2, 21},
                                         {36, 2, 18, 19},
                                         {50, 1, 25, 18},
                                         {62, 0, 31, 17},
                                         {2, 0, 1, 17},
                                         {2, 3, 0, 0},
                                         {7, 3, 3, 21},
                                         {9, 3, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "half-track " << c.halfTrack << " density " << c.density);
    head.seek(c.halfTrack);
    head.setDensity(c.density, head.now() + 1000);
    int headers = 0;
    for (const Block& b : blocksOf(watch(m, head.now(), head.now() + revolution()))) {
      const auto h = decoded(b, sim::kHeaderGcrBytes);
      if (!h || (*h)[0] != 0x08 || (*h)[1] != ((*h)[2] ^ (*h)[3] ^ (*h)[4] ^ (*h)[5])) continue;
      EXPECT_EQ((*h)[3], c.track);
      ++headers;
    }
    if (c.track == 0) {
      EXPECT_EQ(headers, 0);
    } else {
      EXPECT_GE(headers, c.headers);
    }
  }
}

}  // namespace
}  // namespace mechtest
