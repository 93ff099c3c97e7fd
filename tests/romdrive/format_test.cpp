// The surface a D64 becomes is the one the drive's own DOS formats: a disk formatted with N: on
// the ROM drive holds, on every zone's tracks, the same blocks with the same gaps (within a byte)
// as the track generated from the image the format left. (The DOS computes its gap from its own
// measure of the track, which on tracks 18-24 lands on 17 or 18 bytes: 7,142.75 bytes there lie
// on the boundary between the two.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "shell/platform.h"
#include "sim/disk/d64_track.h"
#include "sim/disk/gcr.h"
#include "sim/drive/rom_drive.h"
#include "sim_fixture.h"
#include "test_drive.h"

namespace {

// A sync on a ring of bits (a run of 10 or more 1s) and the bytes after it up to the next one.
struct Mark {
  uint32_t start = 0;  // first 1 of the run
  uint32_t end = 0;    // the 0 after it: the block's first bit
  std::vector<uint8_t> block;
};

std::vector<Mark> marksOf(const sim::TrackBits& bits) {
  const uint32_t n = bits.size();
  uint32_t zero = 0;
  while (zero < n && bits.bit(zero)) ++zero;
  std::vector<Mark> marks;
  uint32_t run = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    const uint32_t at = (zero + i) % n;
    if (bits.bit(at)) {
      ++run;
      continue;
    }
    if (run >= 10) marks.push_back({(at + n - run) % n, at, {}});
    run = 0;
  }
  for (size_t i = 0; i < marks.size(); ++i) {
    const Mark& next = marks[(i + 1) % marks.size()];
    const uint32_t room = (next.start + n - marks[i].end) % n;
    for (uint32_t b = 0; b + 8 <= room; b += 8)
      marks[i].block.push_back(bits.byteAt(marks[i].end + b));
  }
  return marks;
}

std::optional<std::vector<uint8_t>> decodedBlock(const Mark& m, size_t gcrBytes) {
  std::vector<uint8_t> out;
  if (m.block.size() < gcrBytes || !sim::gcrDecode(std::span(m.block).first(gcrBytes), &out)) {
    return std::nullopt;
  }
  return out;
}

// The mark of sector 0's header.
size_t sectorZero(const std::vector<Mark>& marks) {
  for (size_t i = 0; i < marks.size(); ++i) {
    const auto h = decodedBlock(marks[i], sim::kHeaderGcrBytes);
    if (h && (*h)[0] == sim::kHeaderId && (*h)[2] == 0) return i;
  }
  return marks.size();
}

// Bits from a to b round a ring of n.
int64_t ahead(uint32_t a, uint32_t b, uint32_t n) {
  return (static_cast<int64_t>(b) - a + n) % n;
}

std::string formatDisk(SimFixture& f) {
  f.startLink();
  sendString(8, 15, "N:FRESH DISK,XY");
  busTalk(8, 15);
  std::string status;
  for (int c; (c = receiveByte()) >= 0;) {
    status += static_cast<char>(c);
    if (EoiFlag) break;
  }
  busUntalk();
  return status;
}

TEST(RomFormat, EachZonesTrackIsTheOneTheImageGives) {
  const std::vector<uint8_t>* rom = availableDriveRom();
  if (!rom) GTEST_SKIP() << driveRomHowTo();
  simhost::SimConfig config = defaultSimConfig();
  config.rom = *rom;
  SimFixture f(std::move(config));
  ASSERT_EQ(formatDisk(f).substr(0, 3), "00,");
  auto& drive = static_cast<sim::RomDrive&>(f.drive());

  // Track 18 is left out: the DOS writes the BAM and the directory on it after the format.
  for (int track : {1, 17, 19, 24, 25, 30, 31, 35}) {
    SCOPED_TRACE(track);
    const sim::TrackBits& formatted = drive.mechanism().surface(2 * track);
    const sim::TrackBits generated = sim::encodeTrack(drive.disk(), track);
    ASSERT_EQ(formatted.size(), generated.size());
    const uint32_t n = formatted.size();
    const std::vector<Mark> a = marksOf(formatted);
    const std::vector<Mark> b = marksOf(generated);
    const int sectors = sim::trackLayout(track).sectors;
    ASSERT_EQ(a.size(), static_cast<size_t>(2 * sectors));
    ASSERT_EQ(b.size(), a.size());
    const size_t a0 = sectorZero(a), b0 = sectorZero(b);
    ASSERT_LT(a0, a.size());
    ASSERT_LT(b0, b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      SCOPED_TRACE(k);
      const Mark& ma = a[(a0 + k) % a.size()];
      const Mark& mb = b[(b0 + k) % b.size()];
      const size_t gcr = k % 2 == 0 ? sim::kHeaderGcrBytes : sim::kDataGcrBytes;
      const auto da = decodedBlock(ma, gcr);
      ASSERT_TRUE(da);
      EXPECT_EQ(da, decodedBlock(mb, gcr)) << "the same block";
      // How long its sync is, and how far it is to the next block: the gaps within a byte (but
      // for the tail before sector 0, which takes what the sectors leave).
      EXPECT_NEAR(ahead(ma.start, ma.end, n), ahead(mb.start, mb.end, n), 8);
      if (k + 1 == a.size()) continue;
      const Mark& na = a[(a0 + k + 1) % a.size()];
      const Mark& nb = b[(b0 + k + 1) % b.size()];
      EXPECT_NEAR(ahead(ma.end, na.end, n), ahead(mb.end, nb.end, n), 8);
    }
  }
}

}  // namespace
