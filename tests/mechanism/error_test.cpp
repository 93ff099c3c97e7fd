// Error-info codes become damage on the surface: reading the track through the mechanism's
// outputs finds each one where the DOS would look for it, and nothing else is touched.
#include <gtest/gtest.h>

#include <algorithm>

#include "mechanism_rig.h"

namespace mechtest {
namespace {

enum class Found { kClean, kNoBlockId, kChecksum, kOtherId, kBadGcr, kUnseen };

const char* name(Found f) {
  constexpr const char* kNames[] = {"clean",    "no block id", "checksum",
                                    "other id", "bad GCR",     "unseen"};
  return kNames[static_cast<int>(f)];
}

struct Slot {
  Found header = Found::kUnseen;
  Found data = Found::kUnseen;
};

constexpr int kTrack = 3;

// How sector s's header and the data block after it read.
Slot slotOf(const std::vector<Block>& blocks, int s, const sim::DiskImage& disk) {
  Slot slot;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const auto h = decoded(blocks[i], sim::kHeaderGcrBytes);
    if (!h || (*h)[2] != s || (*h)[3] != kTrack) continue;
    const auto& v = *h;
    const bool sumRight = v[1] == (v[2] ^ v[3] ^ v[4] ^ v[5]);
    slot.header = v[0] != 0x08                   ? Found::kNoBlockId
                  : !sumRight                    ? Found::kChecksum
                  : v[4] != kId2 || v[5] != kId1 ? Found::kOtherId
                                                 : Found::kClean;
    const auto d = decoded(blocks[i + 1], sim::kDataGcrBytes);
    if (!d) {
      slot.data = Found::kBadGcr;
      return slot;
    }
    const std::vector<uint8_t> data(d->begin() + 1, d->begin() + 257);
    uint8_t sum = 0;
    for (uint8_t b : data) sum ^= b;
    EXPECT_EQ(data, sectorBytes(disk, kTrack, s)) << "the bytes themselves are the image's";
    slot.data = (*d)[0] != 0x07    ? Found::kNoBlockId
                : (*d)[257] != sum ? Found::kChecksum
                                   : Found::kClean;
    return slot;
  }
  return slot;
}

TEST(ErrorInfo, EachCodesDamageIsFoundOnTheSurface) {
  struct Case {
    uint8_t code;
    Found header, data;
  };
  const std::vector<Case> cases = {
      {0x01, Found::kClean, Found::kClean},     {0x00, Found::kClean, Found::kClean},
      {0x02, Found::kNoBlockId, Found::kClean}, {0x03, Found::kUnseen, Found::kUnseen},
      {0x04, Found::kClean, Found::kNoBlockId}, {0x05, Found::kClean, Found::kChecksum},
      {0x06, Found::kClean, Found::kBadGcr},    {0x07, Found::kClean, Found::kClean},
      {0x08, Found::kClean, Found::kClean},     {0x09, Found::kChecksum, Found::kClean},
      {0x0A, Found::kClean, Found::kClean},     {0x0B, Found::kOtherId, Found::kClean},
      {0x0C, Found::kClean, Found::kClean},     {0x0D, Found::kClean, Found::kClean},
      {0x0E, Found::kClean, Found::kClean},     {0x0F, Found::kClean, Found::kClean},
      {0x42, Found::kClean, Found::kClean},
  };
  constexpr int kSector = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code $" << std::hex << int(c.code));
    sim::DiskImage disk = patternDisk();
    disk.setResultCode(kTrack, kSector, c.code);
    DiskMechanism m(disk);
    Head head(m);
    head.seek(2 * kTrack);
    const std::vector<Event> events =
        watch(m, head.now(), head.now() + 2 * revolution(kTrack) + 1000);
    const std::vector<Block> blocks = blocksOf(events);
    ASSERT_FALSE(blocks.empty());

    const Slot slot = slotOf(blocks, kSector, disk);
    EXPECT_EQ(slot.header, c.header) << name(slot.header);
    EXPECT_EQ(slot.data, c.data) << name(slot.data);
    for (int s = 0; s < 21; ++s) {
      if (s == kSector) continue;
      const Slot other = slotOf(blocks, s, disk);
      EXPECT_EQ(other.header, Found::kClean) << s;
      EXPECT_EQ(other.data, Found::kClean) << s;
    }

    // One revolution's syncs: two a sector, but for a sector that has none.
    const Cycle from = blocks.front().syncOff;
    const long syncs = std::count_if(events.begin(), events.end(), [&](const Event& e) {
      return e.kind == Event::kSyncOn && e.at > from && e.at <= from + revolution(kTrack);
    });
    EXPECT_EQ(syncs, c.code == 0x03 ? 40 : 42);

    const std::vector<sim::DecodedSector> decodedTrack = sim::decodeTrack(m.surface(6), kTrack);
    const bool found = std::any_of(decodedTrack.begin(), decodedTrack.end(),
                                   [](const sim::DecodedSector& d) { return d.sector == kSector; });
    // The decoder leaves the ID to the one storing the track (see StoreTrack).
    const bool readable = c.header == Found::kClean || c.header == Found::kOtherId;
    EXPECT_EQ(found, readable && c.data == Found::kClean);
    EXPECT_EQ(decodedTrack.size(), found ? 21u : 20u);
  }
}

// Sectors without sync run on unseen inside the block before them: a track of them all has no
// sync at all and reads as a plain stream of bytes.
TEST(ErrorInfo, ATrackWithoutSyncs) {
  sim::DiskImage disk = patternDisk();
  for (int s = 0; s < 19; ++s) disk.setResultCode(20, s, 0x03);
  DiskMechanism m(disk);
  Head head(m);
  head.seek(40);
  EXPECT_EQ(m.senseStableUntil(head.now()), DiskMechanism::kNoEvent);
  const std::vector<Event> events = watch(m, head.now(), head.now() + revolution(20));
  EXPECT_GT(events.size(), 7000u);
  for (size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i].kind, Event::kByte);
    const Cycle gap = events[i].at - events[i - 1].at;
    EXPECT_TRUE(gap == 28 || gap == 29) << gap;
  }
  EXPECT_TRUE(sim::decodeTrack(m.surface(40), 20).empty());
}

}  // namespace
}  // namespace mechtest
