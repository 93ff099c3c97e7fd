// The import procedure against the stand-in drive: the three modes, retries and reloads, the
// error info block, ending early, a drive that goes away, failing file writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "import_rig.h"

namespace {

using fakedrive::SectorReply;

constexpr size_t kWholeImage = 174848;
constexpr size_t kWithErrorInfo = 175531;

int cellAt(const FakePlatform& pc, int track, int sector) {
  return pc.screenMemory[160 * (sector + 3) + 4 * track];
}

TEST(Import, HighSpeedCopiesEveryTrackInStepOrder) {
  ImportRig rig;
  std::string image = rig.run(FullHighSpeed);
  EXPECT_STREQ(ImageName, "TEST.D64");
  ASSERT_EQ(image.size(), kWholeImage);
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      ASSERT_TRUE(sectorAt(image, t, s, rig.contents(t, s)));
      ASSERT_EQ(cellAt(rig.pc, t, s), MapGlyphs[Good]) << t << "/" << s;
    }
  }
  // The drive ran one whole track at a time, in the step order of each track.
  std::vector<std::pair<int, int>> want;
  for (int t = 1; t <= 35; ++t) {
    uint8_t order[21];
    stepOrder(t, order);
    for (int l = 0; l < SectorsPerTrack[t - 1]; ++l) want.push_back({t, order[l]});
  }
  EXPECT_EQ(rig.drive.fastOrder, want);
  EXPECT_EQ(rig.drive.readRuns, 35);
  EXPECT_FALSE(statusShown(rig.pc, "Reloading bad sectors."));
  EXPECT_TRUE(statusShown(rig.pc, " 100% done."));
  EXPECT_TRUE(statusShown(rig.pc, "Transfer finished. Press a key."));
  EXPECT_TRUE(rig.pc.faults.empty());
  // The drive saw: the installation, the BAM read, the tracks, then channels 8 and 15 closed.
  EXPECT_EQ(rig.drive.blockReads, (std::vector<std::pair<int, int>>{{18, 0}}));
  ASSERT_GE(rig.drive.received.size(), 2u);
  EXPECT_EQ(rig.drive.received[rig.drive.received.size() - 2].secondary, 0xE8);
  EXPECT_EQ(rig.drive.received.back().secondary, 0xEF);
  EXPECT_LT(rig.pc.output.find("Fast Loader Ready.\n"), rig.pc.output.find("Rivlane 2.2"));
}

TEST(Import, AReadErrorReportedByTheDriveAppendsTheErrorInfo) {
  ImportRig rig;
  rig.statuses[sectorIndex(35, 16)] = 0x05;
  std::string image = rig.run(FullHighSpeed);
  ASSERT_EQ(image.size(), kWithErrorInfo);
  for (int i = 0; i < 683; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(image[kWholeImage + i]), i == 682 ? 0x05 : 0x01) << i;
  }
  // Transferred whole, but the drive could not read it: it is fetched again (three tries, all
  // with the same error) and stays bad, with the status and data of its first transfer.
  EXPECT_TRUE(statusShown(rig.pc, "Reloading bad sectors."));
  EXPECT_EQ(cellAt(rig.pc, 35, 16), MapGlyphs[Bad]);
  int runs = 0;
  for (const auto& p : rig.drive.fastOrder) runs += p == std::make_pair(35, 16);
  EXPECT_EQ(runs, 4);
  EXPECT_TRUE(sectorAt(image, 35, 16, rig.contents(35, 16)));
}

TEST(Import, ADamagedTransferIsReloadedAndOverwritten) {
  ImportRig rig;
  auto base = rig.drive.fastSource;
  rig.drive.fastSource = [base](int t, int s, int attempt) {
    SectorReply r = base(t, s, attempt);
    if (t == 2 && s == 7 && attempt < 2) r.fault = SectorReply::Damaged;
    return r;
  };
  std::string image = rig.run(FullHighSpeed);
  ASSERT_EQ(image.size(), kWholeImage);
  EXPECT_TRUE(sectorAt(image, 2, 7, rig.contents(2, 7)));
  EXPECT_EQ(cellAt(rig.pc, 2, 7), MapGlyphs[Good]);
  EXPECT_TRUE(statusShown(rig.pc, "Reloading bad sectors."));
  // Track pass, then two reload tries: the first damaged, the second good.
  int runs = 0;
  for (const auto& p : rig.drive.fastOrder) runs += p == std::make_pair(2, 7);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(rig.drive.readRuns, 35 + 2);
}

struct LostCase {
  const char* what;
  SectorReply::Fault fault;
  uint8_t status;    // as the drive sends it
  uint8_t recorded;  // the error info entry
};

TEST(Import, ASectorThatNeverArrivesWholeIsNeverCalledGood) {
  const LostCase cases[] = {
      {"damaged every time, status 1", SectorReply::Damaged, 0x01, 0x0F},
      {"damaged every time, status 0", SectorReply::Damaged, 0x00, 0x0F},
      // A status byte that came with a damaged frame may be damaged itself.
      {"damaged every time, a drive error", SectorReply::Damaged, 0x05, 0x0F},
      {"never answers", SectorReply::NoAnswer, 0x01, 0x0F},
  };
  for (const LostCase& c : cases) {
    ImportRig rig;
    memset(ErrorInfo, 0x01, sizeof ErrorInfo);  // what an earlier import may have left
    auto base = rig.drive.fastSource;
    rig.drive.fastSource = [base, &c](int t, int s, int attempt) {
      SectorReply r = base(t, s, attempt);
      if (t == 30 && s == 5) {
        r.fault = c.fault;
        r.status = c.status;
      }
      return r;
    };
    std::string image = rig.run(FullHighSpeed);
    ASSERT_EQ(image.size(), kWithErrorInfo) << c.what;
    int index = sectorIndex(30, 5);
    for (int i = 0; i < 683; ++i) {
      ASSERT_EQ(static_cast<uint8_t>(image[kWholeImage + i]), i == index ? c.recorded : 0x01)
          << c.what << ", index " << i;
    }
    EXPECT_EQ(cellAt(rig.pc, 30, 5), MapGlyphs[Bad]) << c.what;
    // Four transfers were asked for: the track pass and three reload tries.
    EXPECT_EQ(rig.drive.readRuns, 35 + 3) << c.what;
    std::vector<uint8_t> kept;
    if (c.fault == SectorReply::Damaged) {
      kept = rig.contents(30, 5);
      kept[17] ^= 0x10;  // the data of its first transfer, as it arrived
    } else {
      // Nothing arrived: the frame still held the sector before it in step order (0, 11, 4, 15,
      // 8, 1, 12, 5, ...).
      kept = rig.contents(30, 12);
    }
    EXPECT_TRUE(sectorAt(image, 30, 5, kept)) << c.what;
  }
}

// The first transfer is damaged, the reload arrives whole with the drive's own error: that
// transfer is believed, status and data, and the sector stays bad.
TEST(Import, AReloadThatChecksOutKeepsTheDrivesErrorAndItsData) {
  ImportRig rig;
  auto base = rig.drive.fastSource;
  rig.drive.fastSource = [base](int t, int s, int attempt) {
    SectorReply r = base(t, s, attempt);
    if (t == 12 && s == 3) {
      r.fault = attempt == 0 ? SectorReply::Damaged : SectorReply::None;
      r.status = 0x05;
      r.data[100] = static_cast<uint8_t>(attempt);  // tells the transfers apart
    }
    return r;
  };
  std::string image = rig.run(FullHighSpeed);
  ASSERT_EQ(image.size(), kWithErrorInfo);
  EXPECT_EQ(static_cast<uint8_t>(image[kWholeImage + sectorIndex(12, 3)]), 0x05);
  EXPECT_EQ(cellAt(rig.pc, 12, 3), MapGlyphs[Bad]);
  int runs = 0;
  for (const auto& p : rig.drive.fastOrder) runs += p == std::make_pair(12, 3);
  EXPECT_EQ(runs, 4) << "a drive error is tried again to the end";
  std::vector<uint8_t> last = rig.contents(12, 3);
  last[100] = 3;
  EXPECT_TRUE(sectorAt(image, 12, 3, last));
}

// The image of an import ended early is a whole one with error info: the sectors it never came
// to are zeros marked as not read ($0F), as is a sector none of whose transfers arrived whole.
TEST(Import, HighSpeedEndedAfterTrackOneLeavesWholeTracksAndTheRestMarkedNotRead) {
  for (bool withErrors : {false, true}) {
    SCOPED_TRACE(withErrors);
    ImportRig rig;
    if (withErrors) {
      // A drive error, and a sector whose transfers all fail: no reload pass follows the answer.
      rig.statuses[sectorIndex(1, 11)] = 0x09;
      auto base = rig.drive.fastSource;
      rig.drive.fastSource = [base](int t, int s, int attempt) {
        SectorReply r = base(t, s, attempt);
        if (t == 1 && s == 4) r.fault = SectorReply::Damaged;
        return r;
      };
    }
    rig.pc.keys = {27};
    rig.pc.later = {'y'};
    std::string image = rig.run(FullHighSpeed);
    ASSERT_EQ(image.size(), kWithErrorInfo);
    for (int s = 0; s < 21; ++s) {
      const uint8_t want = !withErrors ? 0x01 : s == 11 ? 0x09 : s == 4 ? 0x0F : 0x01;
      EXPECT_EQ(static_cast<uint8_t>(image[kWholeImage + s]), want) << s;
      if (want == 0x01) {
        EXPECT_TRUE(sectorAt(image, 1, s, rig.contents(1, s))) << s;
      }
    }
    const std::vector<uint8_t> zeros(256, 0);
    for (int t = 2; t <= 35; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        ASSERT_TRUE(sectorAt(image, t, s, zeros)) << t << "/" << s;
        ASSERT_EQ(static_cast<uint8_t>(image[kWholeImage + sectorIndex(t, s)]), 0x0F);
      }
    }
    if (withErrors) {
      EXPECT_EQ(cellAt(rig.pc, 1, 4), MapGlyphs[Bad]);
    }
    EXPECT_EQ(rig.drive.readRuns, 1);
    EXPECT_FALSE(statusShown(rig.pc, "Reloading bad sectors."));
    EXPECT_TRUE(statusShown(rig.pc, "Terminate disk transfer ? [Y/N]"));
    EXPECT_EQ(cellAt(rig.pc, 2, 0), MapGlyphs[Pending]);
    const std::string held = withErrors ? "20" : "21";
    EXPECT_TRUE(statusShown(
        rig.pc, "Transfer ended. Image incomplete: " + held + " of 683 sectors. Press a key."));
    const std::string tail =
        "Rivlane 2.2\nTransfer ended. The image file is incomplete: " + held + " of 683 sectors.\n";
    EXPECT_EQ(rig.pc.output.substr(rig.pc.output.size() - tail.size()), tail);
  }
}

// The drive goes away in the middle of track 2: after ten transfers without an answer the
// import ends by itself, with the rest of the track written as not read, and says why.
TEST(Import, ADriveThatGoesAwayEndsTheImportAndTheFileKeepsWhatArrived) {
  ImportRig rig;
  rig.drive.vanishAfterFastSectors = 30;  // all of track 1, nine sectors of track 2
  std::string image = rig.run(FullHighSpeed);
  ASSERT_EQ(image.size(), kWithErrorInfo);
  uint8_t order[21];
  stepOrder(2, order);
  for (int l = 0; l < 21; ++l) {
    int s = order[l];
    bool arrived = l < 9;
    if (arrived) {
      EXPECT_TRUE(sectorAt(image, 2, s, rig.contents(2, s))) << s;
    }
    EXPECT_EQ(static_cast<uint8_t>(image[kWholeImage + 21 + s]), arrived ? 0x01 : 0x0F) << s;
    EXPECT_EQ(cellAt(rig.pc, 2, s), MapGlyphs[arrived ? Good : Bad]) << s;
  }
  for (int s = 0; s < 21; ++s) EXPECT_TRUE(sectorAt(image, 1, s, rig.contents(1, s)));
  EXPECT_EQ(cellAt(rig.pc, 3, 0), MapGlyphs[Pending]);
  EXPECT_EQ(rig.drive.readRuns, 2) << "no reload pass and no later track";
  for (int i = 42; i < 683; ++i) ASSERT_EQ(static_cast<uint8_t>(image[kWholeImage + i]), 0x0F);
  EXPECT_EQ(image.substr(42 * 256, kWholeImage - 42 * 256), std::string(kWholeImage - 42 * 256, 0));
  EXPECT_TRUE(statusShown(
      rig.pc, "Drive not answering ! Image incomplete: 30 of 683 sectors. Press a key."));
  const std::string tail =
      "Rivlane 2.2\nDrive not answering ! The image file is incomplete: 30 of 683 sectors.\n";
  EXPECT_EQ(rig.pc.output.substr(rig.pc.output.size() - tail.size()), tail);
  EXPECT_NE(rig.pc.output.find("Error: SD01 - Device not present."), std::string::npos);
  EXPECT_LT(rig.pc.now, 60ull * 1000000000ull) << "virtual time";
  EXPECT_TRUE(rig.pc.faults.empty());
}

TEST(Import, FullNormalReadsEverySectorInAscendingOrder) {
  ImportRig rig;
  std::string image = rig.run(FullNormal);
  ASSERT_EQ(image.size(), kWholeImage);
  std::vector<std::pair<int, int>> want = {{18, 0}};
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      want.push_back({t, s});
      ASSERT_TRUE(sectorAt(image, t, s, rig.contents(t, s)));
    }
  }
  EXPECT_EQ(rig.drive.blockReads, want);
  EXPECT_EQ(rig.drive.patternRuns + rig.drive.readRuns, 0) << "no fast loader";
  EXPECT_TRUE(statusShown(rig.pc, " 100% done."));
  EXPECT_TRUE(rig.pc.faults.empty());
}

// Three attempts for a sector; one that fails on the link (here its blocks come short) while its
// track reads gets up to eight.
TEST(Import, NormalModeRetriesASectorUpToThreeTimesOrEightOnTheLink) {
  ImportRig rig;
  rig.drive.blockSource = [&rig](int t, int s, int attempt) {
    std::vector<uint8_t> d = rig.contents(t, s);
    if (t == 1 && s == 3 && attempt < 2) d.resize(100);  // short blocks, then a whole one
    if (t == 1 && s == 4) d.resize(200);                 // never whole
    return d;
  };
  rig.pc.quietChecks = 5;  // ends after sector 5 of track 1
  rig.pc.keys = {27};
  rig.pc.later = {'Y'};
  std::string image = rig.run(FullNormal);
  // Six sectors, the rest not read: the drive said nothing of sector 4, whose blocks were short.
  ASSERT_EQ(image.size(), kWithErrorInfo);
  EXPECT_EQ(image.substr(kWholeImage, 6), std::string("\x01\x01\x01\x01\x0F\x01"));
  EXPECT_EQ(image.substr(kWholeImage + 6), std::string(683 - 6, 0x0F));
  EXPECT_TRUE(
      statusShown(rig.pc, "Transfer ended. Image incomplete: 5 of 683 sectors. Press a key."));
  EXPECT_TRUE(sectorAt(image, 1, 3, rig.contents(1, 3)));
  EXPECT_EQ(cellAt(rig.pc, 1, 3), MapGlyphs[Good]);
  EXPECT_EQ(cellAt(rig.pc, 1, 4), MapGlyphs[Bad]);
  // The bytes that arrived, over those of the sector before.
  std::vector<uint8_t> kept = rig.contents(1, 3);
  std::vector<uint8_t> part = rig.contents(1, 4);
  std::copy(part.begin(), part.begin() + 200, kept.begin());
  EXPECT_TRUE(sectorAt(image, 1, 4, kept));
  std::vector<std::pair<int, int>> want = {{18, 0}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 3}, {1, 3}};
  want.insert(want.end(), 8, {1, 4});
  want.push_back({1, 5});
  EXPECT_EQ(rig.drive.blockReads, want);
  EXPECT_TRUE(statusShown(rig.pc, "Bad IO - reloading sector."));
}

// Marks every sector free in the rig's BAM but those given.
void allocateOnly(ImportRig& rig, const std::vector<std::pair<int, int>>& allocated) {
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      bool used = false;
      for (const auto& a : allocated) used = used || a == std::make_pair(t, s);
      if (!used) rig.bam[4 * t + 1 + s / 8] |= static_cast<uint8_t>(1 << (s % 8));
    }
  }
}

// What the BAM marks allocated and the whole directory track, free or not, in ascending order.
TEST(Import, AllocatedOnlyReadsWhatTheBamMarksAllocatedAndTheDirectoryTrack) {
  ImportRig rig;
  const std::vector<std::pair<int, int>> allocated = {{1, 0}, {17, 20}, {18, 0}, {35, 16}};
  allocateOnly(rig, allocated);
  std::string image = rig.run(AllocatedOnly);
  ASSERT_EQ(image.size(), kWholeImage);
  std::vector<std::pair<int, int>> want = {{18, 0}, {1, 0}, {17, 20}};
  for (int s = 0; s < 19; ++s) want.push_back({18, s});
  want.push_back({35, 16});
  EXPECT_EQ(rig.drive.blockReads, want);
  const std::vector<uint8_t> zeros(256, 0);
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
      bool used = t == 18;
      for (const auto& a : allocated) used = used || a == std::make_pair(t, s);
      ASSERT_TRUE(sectorAt(image, t, s, used ? rig.contents(t, s) : zeros)) << t << "/" << s;
      ASSERT_EQ(cellAt(rig.pc, t, s), MapGlyphs[used ? Good : Skipped]) << t << "/" << s;
    }
  }
  EXPECT_TRUE(statusShown(rig.pc, " 4% done."));  // after the first of 22
  EXPECT_TRUE(statusShown(rig.pc, " 100% done."));
  // The rig's 18/1 links to itself: a directory of one sector, which the BAM calls free.
  EXPECT_TRUE(statusShown(rig.pc, "Transfer finished, 1 BAM-free directory sector. Press a key."));
}

TEST(Import, AllocatedOnlyOfAnEmptyBamWritesZerosButForTheDirectoryTrack) {
  ImportRig rig;
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < 24; ++s) rig.bam[4 * t + 1 + s / 8] |= static_cast<uint8_t>(1 << (s % 8));
  }
  std::string image = rig.run(AllocatedOnly);
  ASSERT_EQ(image.size(), kWholeImage);
  const uint32_t track18 = imageOffset(18, 0), track19 = imageOffset(19, 0);
  EXPECT_EQ(image.substr(0, track18), std::string(track18, '\0'));
  EXPECT_EQ(image.substr(track19), std::string(kWholeImage - track19, '\0'));
  EXPECT_EQ(rig.drive.blockReads.size(), 1u + 19u);
  EXPECT_TRUE(statusShown(rig.pc, " 100% done."));
}

enum class BamFault { None, Short, Silent };

// A BAM that did not arrive decides nothing: it gets a sector's three attempts, and when all
// fail, the screen says so and every sector is read, as [F] reads them. A BAM that arrives at the
// third attempt is used.
TEST(Import, AllocatedOnlyReadsEverySectorWhenTheBamCannotBeRead) {
  const struct {
    const char* what;
    BamFault fault;
    int failures;  // attempts of 18/0 that fail
  } cases[] = {
      {"short blocks", BamFault::Short, 3},
      {"nothing at all", BamFault::Silent, 3},
      {"two short blocks, then the BAM", BamFault::Short, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRig rig;
    allocateOnly(rig, {{1, 0}, {18, 0}, {18, 1}});
    int bamReads = 0;
    rig.drive.blockSource = [&](int t, int s, int) {
      std::vector<uint8_t> d = rig.contents(t, s);
      if (t == 18 && s == 0 && bamReads++ < c.failures) {
        d.resize(c.fault == BamFault::Short ? 100 : 0);
      }
      return d;
    };
    memset(ErrorInfo, 0x01, sizeof ErrorInfo);
    std::string image = rig.run(AllocatedOnly);
    const bool fallBack = c.failures == 3;
    ASSERT_EQ(image.size(), kWholeImage) << "18/0 arrives whole in the track pass";
    std::vector<std::pair<int, int>> want = {{18, 0}, {18, 0}, {18, 0}};
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        if (fallBack || t == 18 || (t == 1 && s == 0)) want.push_back({t, s});
      }
    }
    EXPECT_EQ(rig.drive.blockReads, want);
    EXPECT_EQ(rig.pc.output.find("The BAM could not be read: every sector is copied.") !=
                  std::string::npos,
              fallBack);
    int skipped = 0;
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < SectorsPerTrack[t - 1]; ++s) {
        skipped += cellAt(rig.pc, t, s) == MapGlyphs[Skipped];
        if (fallBack) {
          ASSERT_TRUE(sectorAt(image, t, s, rig.contents(t, s))) << t << "/" << s;
        }
      }
    }
    EXPECT_EQ(skipped, fallBack ? 0 : 683 - 20);
  }
}

// The directory's chain from 18/1 is followed wherever it goes: sectors off the directory track
// that the BAM calls free are read after the track pass, out of order, and counted on the closing
// line with the free ones of the directory track. The walk ends at a sector met before, and at
// one that cannot be read.
TEST(Import, AllocatedOnlyCopiesTheDirectorysChainWhereverItRuns) {
  // 18/1 -> 20/3 -> 3/7 -> 5/5 -> 18/6 -> 30/2 -> 20/3: free but for 18/1 and 5/5.
  const std::vector<std::pair<int, int>> chain = {{18, 1}, {20, 3}, {3, 7}, {5, 5},
                                                  {18, 6}, {30, 2}, {20, 3}};
  const struct {
    const char* what;
    std::pair<int, int> unreadable;  // never read whole
    std::vector<std::pair<int, int>> lateReads;
    int freeOnChain;
  } cases[] = {
      {"a loop", {0, 0}, {{20, 3}, {3, 7}, {30, 2}}, 4},
      {"a sector that cannot be read", {3, 7}, {{20, 3}, {3, 7}, {3, 7}, {3, 7}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImportRig rig;
    allocateOnly(rig, {{18, 0}, {18, 1}, {5, 5}});
    auto linked = [&rig, &chain](int t, int s) {
      std::vector<uint8_t> d = rig.contents(t, s);
      if (t == 18) d[0] = d[1] = 0;  // the end of a chain, but where the chain says otherwise
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        if (chain[i] == std::make_pair(t, s)) {
          d[0] = static_cast<uint8_t>(chain[i + 1].first);
          d[1] = static_cast<uint8_t>(chain[i + 1].second);
        }
      }
      return d;
    };
    rig.drive.blockSource = [&](int t, int s, int) {
      std::vector<uint8_t> d = linked(t, s);
      if (std::make_pair(t, s) == c.unreadable) d.resize(100);
      return d;
    };
    std::string image = rig.run(AllocatedOnly);
    ASSERT_EQ(image.size(), c.unreadable.first ? kWithErrorInfo : kWholeImage);
    std::vector<std::pair<int, int>> want = {{18, 0}, {5, 5}};
    for (int s = 0; s < 19; ++s) want.push_back({18, s});
    want.insert(want.end(), c.lateReads.begin(), c.lateReads.end());
    EXPECT_EQ(rig.drive.blockReads, want);
    for (const auto& [t, s] : c.lateReads) {
      const bool bad = std::make_pair(t, s) == c.unreadable;
      if (!bad) {
        EXPECT_TRUE(sectorAt(image, t, s, linked(t, s))) << t << "/" << s;
      }
      EXPECT_EQ(cellAt(rig.pc, t, s), MapGlyphs[bad ? Bad : Good]) << t << "/" << s;
    }
    EXPECT_EQ(cellAt(rig.pc, 30, 1), MapGlyphs[Skipped]);
    EXPECT_TRUE(statusShown(rig.pc, "Loading directory sectors."));
    const std::string counted = std::to_string(c.freeOnChain) + " BAM-free directory sectors";
    EXPECT_TRUE(
        statusShown(rig.pc, c.unreadable.first
                                ? "Transfer finished, 1 bad sector, " + counted + ". Press a key."
                                : "Transfer finished, " + counted + ". Press a key."));
  }
}

TEST(Import, AFailedWriteIsReportedAndTheImportGoesOn) {
  ImportRig rig;
  rig.pc.writesBeforeFailure = 100;  // up to slot 15 of track 5, which is sector 3
  std::string image = rig.run(FullHighSpeed);
  EXPECT_EQ(image.size(), imageOffset(5, 20) + 256);
  const std::string& out = rig.pc.output;
  size_t first = out.find("Write error !" + std::string(67, ' '));
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("Write error !" + std::string(67, ' '), first + 1), std::string::npos)
      << "told once on the status line";
  // The closing line says it too, so that it stays on the screen until the key.
  EXPECT_TRUE(statusShown(rig.pc, "Write error ! The image file is incomplete. Press a key."));
  EXPECT_FALSE(statusShown(rig.pc, "Transfer finished. Press a key."));
  const std::string tail = "Rivlane 2.2\nWrite error ! The image file is incomplete.\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(rig.drive.readRuns, 35) << "the transfer went on";
  // Read well, but not in the file: not shown as copied.
  EXPECT_EQ(cellAt(rig.pc, 1, 0), MapGlyphs[Good]);
  EXPECT_EQ(cellAt(rig.pc, 6, 0), MapGlyphs[Bad]);
  EXPECT_EQ(cellAt(rig.pc, 35, 16), MapGlyphs[Bad]);
}

// The closing line counts the sectors that are not good, in every mode.
TEST(Import, TheClosingLineCountsTheBadSectors) {
  struct Case {
    int mode;
    std::vector<int> bad;  // sector indexes the drive cannot read
    const char* closing;
  };
  const Case cases[] = {
      {FullHighSpeed, {}, "Transfer finished. Press a key."},
      {FullHighSpeed, {682}, "Transfer finished, 1 bad sector. Press a key."},
      {FullHighSpeed, {0, 357, 682}, "Transfer finished, 3 bad sectors. Press a key."},
      {FullNormal, {20, 21}, "Transfer finished, 2 bad sectors. Press a key."},
  };
  for (const Case& c : cases) {
    ImportRig rig;
    for (int i : c.bad) rig.statuses[i] = 0x05;
    rig.drive.blockSource = [&rig](int t, int s, int) {
      std::vector<uint8_t> d = rig.contents(t, s);
      if (rig.statuses[sectorIndex(t, s)] != 1) d.resize(100);  // never whole
      return d;
    };
    rig.run(c.mode);
    EXPECT_TRUE(statusShown(rig.pc, c.closing)) << c.closing;
  }
}

// An image name that names a file already there asks first; only Y truncates it.
TEST(Import, AnExistingFileIsOverwrittenOnlyWhenTheUserSaysSo) {
  for (int answer : {'n', 'Y'}) {
    ImportRig rig;
    writeWholeFile("TEST.D64", "keep me");
    rig.pc.keys = {0, 0x15, 'x', answer};  // an extended key and another letter are passed over
    std::string image = rig.run(FullHighSpeed);
    EXPECT_NE(rig.pc.output.find("File exists. Overwrite ? [Y/N]"), std::string::npos);
    if (answer == 'n') {
      EXPECT_EQ(image, "keep me");
      EXPECT_EQ(rig.drive.readRuns, 0) << "the drive is not addressed";
      EXPECT_EQ(rig.pc.output.find("Rivlane 2.2"), std::string::npos) << "the screen stays";
    } else {
      EXPECT_EQ(image.size(), kWholeImage);
    }
  }
}

TEST(Import, AWholeImportReportsNoWriteError) {
  ImportRig rig;
  rig.run(FullHighSpeed);
  EXPECT_EQ(rig.pc.output.find("Write error"), std::string::npos);
  EXPECT_EQ(rig.pc.output.substr(rig.pc.output.size() - 11), "Rivlane 2.2");
}

}  // namespace
