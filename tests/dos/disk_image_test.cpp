// The in-memory D64 image: sizes, geometry, error info, and the built-in demo disk.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dos_rig.h"
#include "sim/disk/disk.h"

namespace dostest {
namespace {

TEST(DiskImage, LoadsTheFourImageSizes) {
  struct Case {
    size_t size;
    int tracks;
    bool errorInfo;
  };
  // A sector is 256 bytes and its error code one more, so 35 tracks give 683 * 256 = 174848 or 683
  // * 257 = 175531, and 40 tracks give 768 * 256 = 196608 or 768 * 257 = 197376.
  for (Case c : std::vector<Case>{
           {174848, 35, false}, {175531, 35, true}, {196608, 40, false}, {197376, 40, true}}) {
    std::vector<uint8_t> bytes(c.size, 0);
    const size_t sectors = c.tracks == 35 ? 174848 : 196608;
    bytes[sectors - 1] = 0x77;  // last byte of the last sector
    // Error bytes follow the sector data in index order, so offset 5 belongs to track 1, sector 5,
    // which resultCode(1, 5) reads back below.
    if (c.errorInfo) bytes[sectors + 5] = 0x05;
    sim::DiskImage disk;
    std::string reason;
    ASSERT_TRUE(disk.load(bytes, &reason)) << c.size << ": " << reason;
    EXPECT_EQ(disk.tracks(), c.tracks);
    EXPECT_EQ(disk.hasErrorInfo(), c.errorInfo);
    EXPECT_EQ(disk.bytes().size(), sectors);
    // Sector 16 is the last on tracks 35 and 40: on 35 tracks its index is 682, and 682 * 256 +
    // 255 = 174847, the byte set above.
    EXPECT_EQ(disk.sector(c.tracks, 16)[255], 0x77);
    EXPECT_EQ(disk.resultCode(1, 5), c.errorInfo ? 0x05 : 0x01);
    EXPECT_EQ(disk.fileBytes(), bytes);
  }
}

TEST(DiskImage, RefusesOtherSizesWithOneLine) {
  // Besides empty and huge inputs, these are the near misses: the error bytes without sectors
  // (683) and sizes one byte away from a valid one.
  for (size_t size : {size_t{0}, size_t{683}, size_t{174847}, size_t{174849}, size_t{175530},
                      size_t{175532}, size_t{196609}, size_t{1000000}}) {
    sim::DiskImage disk;
    // The refused data is all 1s, so this marker would be lost if load copied anything before
    // checking the size.
    disk.sector(1, 0)[0] = 0x42;
    std::string reason;
    EXPECT_FALSE(disk.load(std::vector<uint8_t>(size, 1), &reason)) << size;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find('\n'), std::string::npos);
    EXPECT_NE(reason.find(std::to_string(size)), std::string::npos) << reason;
    EXPECT_EQ(disk.sector(1, 0)[0], 0x42) << "a refused image changes nothing";
  }
}

TEST(DiskImage, LoadFile) {
  const std::string path = ::testing::TempDir() + "/dos_loadfile.d64";
  d64::Builder b("ON FILE", "OF");
  ASSERT_TRUE(b.save(path, nullptr));
  sim::DiskImage disk;
  std::string reason;
  ASSERT_TRUE(disk.loadFile(path, &reason)) << reason;
  EXPECT_EQ(disk.bytes(), b.image(false));
  EXPECT_FALSE(disk.loadFile(path + ".missing", &reason));
  EXPECT_NE(reason.find(".missing"), std::string::npos);
  {
    // The inner scope closes the stream, so the short content is on disk before loadFile opens the
    // same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "short";
  }
  EXPECT_FALSE(disk.loadFile(path, &reason));
  EXPECT_NE(reason.find(path), std::string::npos);
  // Refused by what they are, without reading them: a folder, an endless device.
  for (const char* notAnImage : {"/tmp", "/dev/zero"}) {
    EXPECT_FALSE(disk.loadFile(notAnImage, &reason)) << notAnImage;
    EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
  }
}

TEST(DiskImage, Geometry) {
  struct Case {
    int track, sectors, firstIndex;
  };
  // Each zone starts where the previous one ends: 17 * 21 = 357 for track 18, 357 + 7 * 19 = 490
  // for track 25, and 490 + 6 * 18 = 598 for track 31.
  for (Case c : std::vector<Case>{{1, 21, 0},
                                  {17, 21, 336},
                                  {18, 19, 357},
                                  {24, 19, 471},
                                  {25, 18, 490},
                                  {30, 18, 580},
                                  {31, 17, 598},
                                  {35, 17, 666}}) {
    EXPECT_EQ(sim::DiskImage::sectorsPerTrack(c.track), c.sectors) << c.track;
    sim::DiskImage disk;
    EXPECT_EQ(disk.index(c.track, 0), c.firstIndex) << c.track;
    EXPECT_EQ(disk.index(c.track, c.sectors - 1), c.firstIndex + c.sectors - 1);
    // One sector too many must fail rather than run on into sector 0 of the next track, whose
    // index would be the next number.
    EXPECT_EQ(disk.index(c.track, c.sectors), -1);
    EXPECT_EQ(disk.sector(c.track, c.sectors), nullptr);
  }
  for (int t : {0, 41, -3}) EXPECT_EQ(sim::DiskImage::sectorsPerTrack(t), 0);
  EXPECT_EQ(sim::DiskImage::sectorsPerTrack(40), 17);
  sim::DiskImage d35;
  // sectorsPerTrack knows tracks up to 40 whatever the image holds, while valid depends on the
  // disk: a default one ends at track 35.
  EXPECT_FALSE(d35.valid(36, 0));
  sim::DiskImage d40;
  ASSERT_TRUE(d40.load(std::vector<uint8_t>(196608), nullptr));
  EXPECT_EQ(d40.index(36, 0), 683);
  // Tracks 36 to 40 have 17 sectors each, so 683 + 4 * 17 + 16 = 767, the last of 768.
  EXPECT_EQ(d40.index(40, 16), 767);
}

TEST(DiskImage, ZeroErrorInfoMeansNoError) {
  std::vector<uint8_t> bytes(175531, 0);
  // Index 357 is track 18, sector 0, so the three codes set here land on sectors 0, 1 and 2 of
  // that track.
  bytes[174848 + 357] = 0x09;
  bytes[174848 + 358] = 0x10;  // no controller has such a code: a sector not read
  bytes[174848 + 359] = 0xFF;
  sim::DiskImage disk;
  ASSERT_TRUE(disk.load(bytes, nullptr));
  EXPECT_EQ(disk.resultCode(1, 0), 0x01);
  EXPECT_EQ(disk.resultCode(18, 0), 0x09);
  EXPECT_EQ(disk.resultCode(18, 1), 0x0F);
  EXPECT_EQ(disk.resultCode(18, 2), 0x0F);
  sim::DiskImage plain;
  EXPECT_FALSE(plain.hasErrorInfo());
  // Storing the no-error code leaves the image without error info; only a real error adds it, and
  // fileBytes then grows by 683 bytes.
  plain.setResultCode(2, 2, 0x01);
  EXPECT_FALSE(plain.hasErrorInfo());
  plain.setResultCode(2, 2, 0x05);
  EXPECT_TRUE(plain.hasErrorInfo());
  EXPECT_EQ(plain.resultCode(2, 2), 0x05);
  EXPECT_EQ(plain.fileBytes().size(), 175531u);
}

TEST(DemoDisk, ListsItsFilesAndItsBamAgreesWithTheChains) {
  DosRig rig;
  rig.disk = sim::DiskImage::demo();
  const std::vector<Line> lines = rig.lines();
  // Guards the indexing below and asks for at least three file lines between the header and the
  // blocks-free line.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].text.substr(0, 2), "\x12\"");
  bool prg = false, seq = false, locked = false;
  int used = 0;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& t = lines[i].text;
    prg |= t.find("PRG") != std::string::npos;
    seq |= t.find("SEQ") != std::string::npos;
    locked |= t.find('<') != std::string::npos;
    used += lines[i].number;
  }
  EXPECT_TRUE(prg && seq && locked);
  // Track 18 is not counted as free space, so an empty disk has 683 - 19 = 664 blocks, and files
  // plus free blocks must add up to that.
  EXPECT_EQ(lines.back().number, 664 - used);
  // Validating rebuilds the BAM from the files' chains: nothing may change.
  const std::vector<uint8_t> before = rig.disk.bytes();
  rig.command("V");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  EXPECT_EQ(rig.disk.bytes(), before);
}

TEST(DemoDisk, ItsProgramLoads) {
  DosRig rig;
  rig.disk = sim::DiskImage::demo();
  rig.open(0, "HELLO");
  // Reading the status talks on channel 15 while the file is open on channel 0, so the talk below
  // also shows that the open file survives it.
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  const Talked t = rig.talk(0);
  ASSERT_GE(t.bytes.size(), 8u);
  EXPECT_TRUE(t.endedWithEoi);
  EXPECT_EQ(t.bytes[0], 0x01);  // load address $0801
  EXPECT_EQ(t.bytes[1], 0x08);
  // A BASIC program ends with a zero link word, so the last two bytes of the file are both zero.
  EXPECT_EQ(t.bytes[t.bytes.size() - 1], 0x00);
  EXPECT_EQ(t.bytes[t.bytes.size() - 2], 0x00);
}

}  // namespace
}  // namespace dostest
