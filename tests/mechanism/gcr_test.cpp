// GCR code, speed zones, the layout of a formatted track and the conversion between a D64
// track and its bit stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

// The 4-to-5 code as the 1541's documentation lists it.
constexpr uint8_t kCodeTable[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                    0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// The first loop checks each code both ways and gathers the 16 codes in a set; the second asks
// that the other 16 of the 32 five-bit values come back as -1.
TEST(Gcr, CodesAndTheirInverseAndTheSixteenNonCodes) {
  std::set<uint8_t> codes;
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(sim::gcrCode(n), kCodeTable[n]) << n;
    EXPECT_EQ(sim::gcrNybble(kCodeTable[n]), n) << n;
    codes.insert(kCodeTable[n]);
  }
  for (uint8_t q = 0; q < 32; ++q) {
    if (!codes.count(q)) {
      EXPECT_EQ(sim::gcrNybble(q), -1) << int(q);
    }
  }
}

TEST(Gcr, GroupsByHand) {
  struct Case {
    std::array<uint8_t, 4> bytes;
    std::array<uint8_t, 5> gcr;
  };
  // The first group by hand: nybbles 0 8 1 0 0 0 0 1 become 01010 01001 01011 01010 01010 01010
  // 01010 01011, which cut into eights is 52 56 A5 29 4B.
  for (const Case& c : std::vector<Case>{
           {{0x08, 0x10, 0x00, 0x01}, {0x52, 0x56, 0xA5, 0x29, 0x4B}},  // a header's start
           {{0x0F, 0x0F, 0x00, 0x00}, {0x55, 0x55, 0x55, 0x29, 0x4A}},
           {{0xFF, 0xFF, 0xFF, 0xFF}, {0xAD, 0x6B, 0x5A, 0xD6, 0xB5}},
       }) {
    std::array<uint8_t, 5> gcr{};
    sim::gcrEncodeGroup(c.bytes.data(), gcr.data());
    EXPECT_EQ(gcr, c.gcr);
    std::array<uint8_t, 4> back{};
    // Decoding starts from the listed GCR, not from what the encoder just made, so a mistake
    // shared by both directions cannot cancel out.
    EXPECT_TRUE(sim::gcrDecodeGroup(c.gcr.data(), back.data()));
    EXPECT_EQ(back, c.bytes);
  }
}

// Every byte value in every place of a group comes back, and a stream of GCR never has more
// than two 0s or eight 1s in a row, so data can neither lose the clock nor look like a sync.
TEST(Gcr, RoundTripAndRunLengthsOverAllByteValues) {
  std::vector<uint8_t> bytes;
  for (int v = 0; v < 256; ++v) {
    for (int place = 0; place < 4; ++place) {
      // The three other places hold 255 - v, so a byte put in the wrong place shows, except where
      // a neighbour has the same value. This part gives 256 * 4 groups, 4096 bytes.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(i == place ? v : 255 - v));
    }
  }
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(1541);
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<uint8_t>(random()));
  const std::vector<uint8_t> gcr = sim::gcrEncode(bytes);
  ASSERT_EQ(gcr.size(), bytes.size() / 4 * 5);
  std::vector<uint8_t> back;
  EXPECT_TRUE(sim::gcrDecode(gcr, &back));
  EXPECT_EQ(back, bytes);

  // The counters live outside both loops, so a run goes on across the borders of bytes and groups.
  // The limits are reached, not just kept: byte $5E is 01111 11110, eight 1s in a row, and the
  // code 01001 holds two 0s.
  int longestZeros = 0, longestOnes = 0, zeros = 0, ones = 0;
  for (uint8_t g : gcr) {
    for (int b = 7; b >= 0; --b) {
      const bool one = (g >> b) & 1;
      ones = one ? ones + 1 : 0;
      zeros = one ? 0 : zeros + 1;
      longestOnes = std::max(longestOnes, ones);
      longestZeros = std::max(longestZeros, zeros);
    }
  }
  EXPECT_EQ(longestZeros, 2);
  EXPECT_EQ(longestOnes, 8);
}

TEST(Gcr, DecodingFindsEveryInvalidCode) {
  const std::vector<uint8_t> good = sim::gcrEncode(std::vector<uint8_t>{1, 2, 3, 4});
  for (int bitPlace = 0; bitPlace < 8; ++bitPlace) {
    // Quintet bitPlace replaced by 00000, which no nybble has.
    uint64_t v = 0;
    // The five bytes become one 40-bit number, first byte on top, so that a quintet lying across
    // two bytes can be cleared with a single mask.
    for (uint8_t g : good) v = (v << 8) | g;
    // Quintet 0 is bits 39 to 35 (shift 35) and quintet 7 is bits 4 to 0 (shift 0).
    v &= ~(uint64_t{0x1F} << (35 - 5 * bitPlace));
    std::array<uint8_t, 5> bad{};
    for (int i = 0; i < 5; ++i) bad[i] = static_cast<uint8_t>(v >> (32 - 8 * i));
    std::array<uint8_t, 4> out{};
    EXPECT_FALSE(sim::gcrDecodeGroup(bad.data(), out.data())) << bitPlace;
  }
}

// Bytes go round the end of the ring like anywhere else, at every bit offset.
TEST(TrackBits, BytesAtEveryOffsetAndAcrossTheEnd) {
  // 61538 is two bits more than whole bytes, 50000 is whole bytes, and in a ring of 13 bits two
  // bytes in a row already overlap.
  for (uint32_t size : {61538u, 50000u, 13u}) {
    sim::TrackBits bits(size);
    // This read takes the last three bits of the ring and its first five, and a new ring is all
    // 0s.
    EXPECT_EQ(bits.byteAt(size - 3), 0x00);
    std::vector<bool> model(size, false);
    std::mt19937 random(size);
    for (int n = 0; n < 4000; ++n) {
      // On a ring of 50000 bits the first 64 writes start at 49968 to 50031, crossing the end at
      // every offset. Later starts are random and may lie up to one turn past the end.
      const uint32_t at = n < 64 ? size - 32 + static_cast<uint32_t>(n) : random() % (2 * size);
      const uint8_t value = static_cast<uint8_t>(random());
      bits.putByte(at, value);
      // The model keeps one bool per bit, the byte's highest bit first, and later writes replace
      // earlier ones where they overlap.
      for (uint32_t b = 0; b < 8; ++b) model[(at + b) % size] = (value >> (7 - b)) & 1;
      ASSERT_EQ(bits.byteAt(at), value) << size << " at " << at;
    }
    // Reading back right after a write would not show damage to neighbouring bits; comparing the
    // whole ring with the model does.
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(bits.bit(i), model[i]) << i;
    // Steps of 7 bits pass through all eight offsets within a byte.
    for (uint32_t i = 0; i < size; i += 7) {
      uint8_t expected = 0;
      for (uint32_t b = 0; b < 8; ++b) expected = uint8_t(expected << 1 | model[(i + b) % size]);
      ASSERT_EQ(bits.byteAt(i), expected) << i;
    }
  }
}

TEST(Zones, SectorsCellsDensityAndTrackLength) {
  struct Case {
    int track, sectors, cellQuarters, density;
    uint32_t bits;
  };
  // Both ends of each zone are listed. The lengths are 800000 quarter cycles divided by the cell
  // and rounded down: 800000 / 13 gives 61538.
  for (const Case& c : std::vector<Case>{{1, 21, 13, 3, 61538},
                                         {17, 21, 13, 3, 61538},
                                         {18, 19, 14, 2, 57142},
                                         {24, 19, 14, 2, 57142},
                                         {25, 18, 15, 1, 53333},
                                         {30, 18, 15, 1, 53333},
                                         {31, 17, 16, 0, 50000},
                                         {35, 17, 16, 0, 50000},
                                         {42, 17, 16, 0, 50000}}) {
    const sim::Zone& z = sim::zoneOf(c.track);
    EXPECT_EQ(z.sectors, c.sectors) << c.track;
    // The image is asked for its sector count only up to track 40; beyond that the last zone's 17
    // is expected.
    EXPECT_EQ(z.sectors, c.track <= 40 ? sim::DiskImage::sectorsPerTrack(c.track) : 17);
    EXPECT_EQ(z.cellQuarters, c.cellQuarters) << c.track;
    EXPECT_EQ(z.density, c.density) << c.track;
    EXPECT_EQ(z.bits, c.bits) << c.track;
  }
}

// The DOS's format: after each sector but the last the zone's gap, computed by the format from
// its measure of the track; the rest of the track is the tail before sector 0, whose sync has one
// byte more. Slots of 9.41, 10.42, 10.98 and 11.62 ms, a tail of 2.5-2.8 ms.
TEST(Layout, OneGapAfterEverySectorAndTheRestBeforeSectorZero) {
  struct Case {
    int track;
    int gap;
    uint32_t tailBits;
    double slotMs, tailMs;
  };
  for (const Case& c : std::vector<Case>{{1, 8, 778, 9.41, 2.53},
                                         {17, 8, 778, 9.41, 2.53},
                                         {18, 18, 734, 10.42, 2.57},
                                         {25, 12, 717, 10.98, 2.69},
                                         {31, 9, 696, 11.62, 2.78},
                                         {35, 9, 696, 11.62, 2.78}}) {
    SCOPED_TRACE(c.track);
    const sim::TrackLayout layout = sim::trackLayout(c.track);
    EXPECT_EQ(layout.gap, c.gap);
    EXPECT_EQ(layout.tailBits, c.tailBits);
    const uint32_t slot = 8 * (354 + c.gap);
    EXPECT_EQ(layout.sectorStart(0), 8u) << "the last 5 of sector 0's 6 sync bytes";
    for (int s = 1; s < layout.sectors; ++s) {
      EXPECT_EQ(layout.sectorStart(s) - layout.sectorStart(s - 1), slot);
    }
    EXPECT_EQ(layout.sectorStart(layout.sectors - 1) + 8 * 354 + c.tailBits, layout.bits);
    const double cellMs = 200.0 / layout.bits;
    EXPECT_NEAR(slot * cellMs, c.slotMs, 0.005);
    EXPECT_NEAR(c.tailBits * cellMs, c.tailMs, 0.005);
  }
}

// At the bits of each sector's start: a sync of 40 ones, then its header in GCR.
TEST(EncodeTrack, EverySectorBeginsWithSyncAndItsHeader) {
  const sim::DiskImage disk = patternDisk();
  for (int track : {1, 17, 18, 24, 25, 30, 31, 35}) {
    const sim::TrackBits bits = sim::encodeTrack(disk, track);
    const sim::TrackLayout layout = sim::trackLayout(track);
    ASSERT_EQ(bits.size(), layout.bits);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(bits.bit(i)) << "sector 0's sync begins at bit 0";
    for (int s = 0; s < layout.sectors; ++s) {
      const uint32_t at = layout.sectorStart(s);
      for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(bits.bit(at + i)) << track << "/" << s;
      EXPECT_FALSE(bits.bit(at + 40));
      EXPECT_EQ(bits.byteAt(at - 8), s == 0 ? 0xFF : 0x55) << "the gap before";
      std::vector<uint8_t> gcr;
      for (uint32_t i = 0; i < 10; ++i) gcr.push_back(bits.byteAt(at + 40 + 8 * i));
      EXPECT_EQ(gcr[0], 0x52);
      std::vector<uint8_t> header;
      ASSERT_TRUE(sim::gcrDecode(gcr, &header));
      const uint8_t sum = static_cast<uint8_t>(s ^ track ^ kId2 ^ kId1);
      EXPECT_EQ(header, (std::vector<uint8_t>{0x08, sum, static_cast<uint8_t>(s),
                                              static_cast<uint8_t>(track), kId2, kId1, 0x0F, 0x0F}))
          << track << "/" << s;
    }
  }
}

TEST(EncodeTrack, TracksTheImageLacksAreUnformatted) {
  const sim::DiskImage disk = patternDisk();
  const sim::TrackBits bits = sim::encodeTrack(disk, 36);
  // A track without data still gets its zone's full length, so it turns like the others but holds
  // only 0s.
  EXPECT_EQ(bits.size(), 50000u);
  EXPECT_TRUE(bits.blank());
  EXPECT_EQ(sim::scanTrack(bits).kind, sim::ReadScan::Kind::kNoSync);
}

TEST(DecodeTrack, GivesBackEverySectorOfEachZone) {
  const sim::DiskImage disk = patternDisk(40);
  for (int track : {1, 17, 18, 24, 25, 30, 31, 35, 36, 40}) {
    const std::vector<sim::DecodedSector> sectors =
        sim::decodeTrack(sim::encodeTrack(disk, track), track);
    ASSERT_EQ(sectors.size(), static_cast<size_t>(sim::DiskImage::sectorsPerTrack(track)));
    std::set<int> seen;
    for (const sim::DecodedSector& s : sectors) {
      seen.insert(s.sector);
      // The decoded ID is in the image's order, 'A' then 'B', although the header stores the
      // second character first.
      EXPECT_EQ(s.id, (sim::DiskId{kId1, kId2}));
      EXPECT_EQ(std::vector<uint8_t>(s.data.begin(), s.data.end()),
                sectorBytes(disk, track, s.sector))
          << track << "/" << s.sector;
    }
    // Together with the count above this proves that each sector came back once, with no duplicate
    // hiding one that is lost.
    EXPECT_EQ(seen.size(), sectors.size());
  }
  // The same bits read as another track have no header that matches.
  EXPECT_TRUE(sim::decodeTrack(sim::encodeTrack(disk, 5), 6).empty());
}

// Storing a written track takes the ID most of its headers carry: a sector made to mismatch
// keeps its code, and a track formatted under a new ID is taken whole.
TEST(StoreTrack, TakesTheSectorsOfTheTracksOwnId) {
  sim::DiskImage source = patternDisk();
  source.setResultCode(4, 2, 0x0B);
  const sim::TrackBits bits = sim::encodeTrack(source, 4);

  sim::DiskImage target = patternDisk();
  target.setResultCode(4, 2, 0x0B);
  target.setResultCode(4, 3, 0x05);
  // Every target sector now differs from the source in its first byte, so the comparisons below
  // tell a stored sector from one left alone.
  for (int s = 0; s < 21; ++s) target.sector(4, s)[0] ^= 0xFF;
  // Sector 2 is the one of 21 left out, because its header carries another ID; it keeps both its
  // code and its altered bytes.
  EXPECT_EQ(sim::storeTrack(bits, 4, target), 20);
  EXPECT_EQ(target.resultCode(4, 2), 0x0B);
  EXPECT_NE(sectorBytes(target, 4, 2), sectorBytes(source, 4, 2));
  // Sector 3 reads well from the source, so storing it also replaces the target's old $05 with
  // $01.
  EXPECT_EQ(target.resultCode(4, 3), 0x01);
  EXPECT_EQ(sectorBytes(target, 4, 3), sectorBytes(source, 4, 3));

  sim::DiskImage renamed = patternDisk();
  // This changes the first ID character in the BAM, so all headers encoded from this image agree
  // on an ID that the receiving image does not have.
  renamed.sector(18, 0)[0xA2] = 'Q';
  const sim::TrackBits newId = sim::encodeTrack(renamed, 4);
  sim::DiskImage old = patternDisk();
  for (int s = 0; s < 21; ++s) old.sector(4, s)[7] ^= 0x55;
  EXPECT_EQ(sim::storeTrack(newId, 4, old), 21);
  for (int s = 0; s < 21; ++s) EXPECT_EQ(sectorBytes(old, 4, s), sectorBytes(renamed, 4, s));
  EXPECT_FALSE(old.hasErrorInfo()) << "no error info is made up for an image without";
}

}  // namespace
}  // namespace mechtest
