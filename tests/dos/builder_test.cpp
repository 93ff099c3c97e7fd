// The D64 builder library and its command-line tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d64build/d64builder.h"
#include "dos_rig.h"

namespace dostest {
namespace {

// Follows a file's chain in the image bytes: its data and its blocks.
struct Chain {
  // Payload only: the two link bytes at the start of a block are left out.
  std::vector<uint8_t> data;
  // Blocks in the order the links visit them, so a test can compare them with FileInfo::chain.
  std::vector<d64::Block> blocks;
};

// Walks the links from `at` until one names track 0. The limit of 700 blocks lies above the disk's
// 683 sectors, so a looping chain ends too; a link off the disk fails the test and returns what
// was gathered so far.
Chain follow(const d64::Builder& b, d64::Block at) {
  Chain c;
  while (at.track != 0 && c.blocks.size() < 700) {
    const uint8_t* s = b.sector(at.track, at.sector);
    if (!s) {
      ADD_FAILURE() << "chain leaves the disk at " << at.track << "/" << at.sector;
      break;
    }
    c.blocks.push_back(at);
    // A block with a successor is full. In the last one, byte 1 is the index of the last used
    // byte: a link of 0,2 gives end 3 and so one data byte, a link of 0,1 gives end 2 and none.
    const int end = s[0] != 0 ? 256 : s[1] + 1;
    c.data.insert(c.data.end(), s + 2, s + end);
    // After the last block this stores track 0, which ends the loop.
    at = {s[0], s[1]};
  }
  return c;
}

TEST(Builder, FreshDiskBam) {
  d64::Builder b("MY DISK", "ID");
  const std::vector<uint8_t> image = b.image();
  ASSERT_EQ(image.size(), d64::kImageSize);
  // Tracks 1 to 17 have 21 sectors, so track 18 sector 0 is sector 17 * 21 = 357 of the image.
  const uint8_t* bam = &image[357 * 256];
  EXPECT_EQ(bam[0], 18);
  EXPECT_EQ(bam[1], 1);
  EXPECT_EQ(bam[2], 'A');
  EXPECT_EQ(bam[3], 0);
  // A BAM entry is the free count and then three bytes of bits, a set bit meaning free and sector
  // 0 in the lowest bit. Track 1 has 8 + 8 + 5 = 21 set bits. On track 18, $FC clears sectors 0
  // and 1, the BAM and the first directory block, which leaves 17 of 19.
  const uint8_t track1[4] = {21, 0xFF, 0xFF, 0x1F};
  const uint8_t track18[4] = {17, 0xFC, 0xFF, 0x07};
  const uint8_t track25[4] = {18, 0xFF, 0xFF, 0x03};
  const uint8_t track35[4] = {17, 0xFF, 0xFF, 0x01};
  // The entry of track t starts at byte 4 * t: 72 is track 18, 100 is track 25 and 140 is track
  // 35.
  EXPECT_TRUE(std::equal(track1, track1 + 4, bam + 4));
  EXPECT_TRUE(std::equal(track18, track18 + 4, bam + 72));
  EXPECT_TRUE(std::equal(track25, track25 + 4, bam + 100));
  EXPECT_TRUE(std::equal(track35, track35 + 4, bam + 140));
  // Sixteen bytes of name padded with $A0, two more $A0, the ID, $A0, the DOS type 2A and four
  // $A0. These 27 bytes end just before $AB, where the zeros checked below begin.
  const uint8_t names[] = {'M',  'Y',  ' ',  'D',  'I',  'S',  'K',  0xA0, 0xA0,
                           0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0,
                           'I',  'D',  0xA0, '2',  'A',  0xA0, 0xA0, 0xA0, 0xA0};
  EXPECT_TRUE(std::equal(std::begin(names), std::end(names), bam + 0x90));
  EXPECT_TRUE(std::all_of(bam + 0xAB, bam + 256, [](uint8_t v) { return v == 0; }));
  // Sector 358 is 18/1, the only directory block: link track 0, and $FF for a block used to its
  // end.
  EXPECT_EQ(image[358 * 256], 0);
  EXPECT_EQ(image[358 * 256 + 1], 0xFF);
  // 683 sectors less the 19 of track 18, which the count leaves out.
  EXPECT_EQ(b.blocksFree(), 664);
}

TEST(Builder, FileChainsHoldTheContent) {
  struct Case {
    size_t size;
    size_t blocks;
    uint8_t lastLink;
  };
  // A block carries 254 bytes, and the last link is one more than the bytes in the last block: 600
  // = 2 * 254 + 92 gives three blocks and 93. An empty file still takes one block.
  for (Case c : std::vector<Case>{
           {0, 1, 1}, {1, 1, 2}, {254, 1, 255}, {255, 2, 2}, {600, 3, 93}, {254 * 40, 40, 255}}) {
    d64::Builder b("F", "F1");
    // This one-block file takes slot 0, so DATA has to land in slot 1 and the free count below is
    // one lower.
    b.addFile("FIRST", 0x82, std::vector<uint8_t>(10, 0xEE));
    std::vector<uint8_t> content(c.size);
    // Bytes one block apart differ with this pattern, so blocks chained in the wrong order would
    // show in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 11 + 5);
    d64::FileInfo info;
    ASSERT_TRUE(b.addFile("DATA", 0x81, content, &info));
    ASSERT_EQ(info.chain.size(), c.blocks) << c.size;
    const Chain got = follow(b, info.chain.front());
    EXPECT_EQ(got.data, content) << c.size;
    EXPECT_EQ(got.blocks, info.chain);
    const d64::Block last = info.chain.back();
    EXPECT_EQ(b.sector(last.track, last.sector)[1], c.lastLink);
    for (const d64::Block& block : info.chain) {
      // Track 18 is kept for the BAM and the directory.
      EXPECT_NE(block.track, 18);
      EXPECT_TRUE(b.isAllocated(block.track, block.sector));
    }
    EXPECT_EQ(b.blocksFree(), 664 - 1 - static_cast<int>(c.blocks));
    // Directory entries are 32 bytes long; the offsets below count from the start of the slot,
    // whose first two bytes are not part of the entry proper.
    const uint8_t* entry =
        b.sector(info.entrySector.track, info.entrySector.sector) + 32 * info.entrySlot;
    EXPECT_EQ(info.entrySlot, 1);
    EXPECT_EQ(entry[2], 0x81);
    EXPECT_EQ(entry[3], info.chain.front().track);
    EXPECT_EQ(entry[4], info.chain.front().sector);
    // The block count is stored low byte first.
    EXPECT_EQ(entry[30] | (entry[31] << 8), static_cast<int>(c.blocks));
    EXPECT_EQ(std::string(entry + 5, entry + 9), "DATA");
    EXPECT_TRUE(std::all_of(entry + 9, entry + 21, [](uint8_t v) { return v == 0xA0; }));
  }
}

TEST(Builder, NoBlockIsGivenTwice) {
  d64::Builder b("F", "F1");
  // One flag for each sector of the disk, indexed by sectorIndex, 0 to 682.
  std::vector<bool> taken(683, false);
  for (int i = 0; i < 12; ++i) {
    d64::FileInfo info;
    // Twelve files of 50 full blocks take 600 of the 664 blocks and leave 64.
    ASSERT_TRUE(b.addFile("F" + std::to_string(i), 0x82, std::vector<uint8_t>(254 * 50), &info));
    for (const d64::Block& block : info.chain) {
      const int index = d64::sectorIndex(block.track, block.sector);
      ASSERT_GE(index, 0);
      EXPECT_FALSE(taken[static_cast<size_t>(index)]);
      taken[static_cast<size_t>(index)] = true;
    }
  }
  EXPECT_EQ(b.blocksFree(), 664 - 600);
  // One block more than is left: the file has to be refused as a whole, without a block or a
  // directory entry taken.
  EXPECT_FALSE(b.addFile("TOO BIG", 0x82, std::vector<uint8_t>(254 * 65)));
  EXPECT_EQ(b.blocksFree(), 64) << "a refused file takes nothing";
  EXPECT_EQ(b.entries(), 12);
  // The boundary from the other side: exactly the last 64 blocks are given out.
  EXPECT_TRUE(b.addFile("FITS", 0x82, std::vector<uint8_t>(254 * 64)));
  EXPECT_EQ(b.blocksFree(), 0);
}

TEST(Builder, DirectoryHolds144Entries) {
  d64::Builder b("F", "F1");
  // Track 18 has 18 sectors besides the BAM, with 8 entries in each: 144.
  EXPECT_EQ(b.fillDirectory(), 144);
  EXPECT_FALSE(b.addEntry(d64::Entry::named("ONE MORE", 0x82, 1)));
  // Refused for want of a directory slot, although 664 data blocks are still free.
  EXPECT_FALSE(b.addFile("ONE MORE", 0x82, {1, 2, 3}));
  const std::vector<d64::Block>& chain = b.directoryChain();
  ASSERT_EQ(chain.size(), 18u);
  // Indexed by sector number, so it has 19 places although sector 0 holds the BAM.
  std::vector<bool> seen(19, false);
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i].track, 18);
    EXPECT_FALSE(seen[static_cast<size_t>(chain[i].sector)]);
    seen[static_cast<size_t>(chain[i].sector)] = true;
    EXPECT_TRUE(b.isAllocated(18, chain[i].sector));
    const uint8_t* s = b.sector(18, chain[i].sector);
    if (i + 1 < chain.size()) {
      EXPECT_EQ(s[0], 18);
      EXPECT_EQ(s[1], chain[i + 1].sector);
    } else {
      EXPECT_EQ(s[0], 0);
      EXPECT_EQ(s[1], 0xFF);
    }
  }
  // The BAM and 18 directory blocks use up the track. The free count below stays at 664 because it
  // leaves track 18 out.
  EXPECT_EQ(b.bam()[4 * 18], 0);
  EXPECT_EQ(b.blocksFree(), 664);
}

TEST(Builder, RawEntriesAndBamMarks) {
  d64::Builder b("F", "F1");
  // The type, block count and links are stored as given, even though no file lies behind them.
  d64::Entry e = d64::Entry::named("RAW", 0x44, 999);
  e.first = {3, 4};
  e.side = {5, 6};
  e.recordLength = 120;
  ASSERT_TRUE(b.addEntry(e));
  // The first entry of a fresh disk is slot 0 of 18/1, so its offsets are those of the sector.
  const uint8_t* entry = b.sector(18, 1);
  EXPECT_EQ(entry[2], 0x44);
  EXPECT_EQ(entry[3], 3);
  EXPECT_EQ(entry[4], 4);
  EXPECT_EQ(entry[21], 5);
  EXPECT_EQ(entry[22], 6);
  EXPECT_EQ(entry[23], 120);
  EXPECT_EQ(entry[30] | (entry[31] << 8), 999);
  EXPECT_FALSE(b.isAllocated(3, 4)) << "a raw entry allocates nothing";
  b.setAllocated(3, 4, true);
  // Marking a block a second time must not lower the free count again: it goes from 21 to 20 once.
  b.setAllocated(3, 4, true);
  EXPECT_TRUE(b.isAllocated(3, 4));
  EXPECT_EQ(b.bam()[4 * 3], 20);
  // Sector 4 is bit 4 of the track's first bit byte: $FF without $10 is $EF.
  EXPECT_EQ(b.bam()[4 * 3 + 1], 0xEF);
  b.setAllocated(3, 4, false);
  EXPECT_EQ(b.bam()[4 * 3], 21);
  EXPECT_EQ(b.blocksFree(), 664);
}

TEST(Builder, ErrorInfoAndRandomFill) {
  d64::Builder b("F", "F1");
  d64::FileInfo info;
  b.addFile("KEEP", 0x82, std::vector<uint8_t>(254 * 3, 0x33), &info);
  const std::vector<uint8_t> before = b.image();
  b.fillFreeRandom(99);
  const std::vector<uint8_t> after = b.image();
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      const size_t at = static_cast<size_t>(d64::sectorIndex(t, s)) * 256;
      const bool same =
          std::equal(before.begin() + at, before.begin() + at + 256, after.begin() + at);
      // Both directions at once: an allocated sector is untouched and a free one has changed,
      // those of track 18 included.
      EXPECT_EQ(same, b.isAllocated(t, s)) << t << "/" << s;
    }
  }
  d64::Builder again("F", "F1");
  again.addFile("KEEP", 0x82, std::vector<uint8_t>(254 * 3, 0x33));
  // The same contents and seed have to give the same image, byte for byte.
  again.fillFreeRandom(99);
  EXPECT_EQ(again.image(), after);
  again.fillRandom(1, 0, 100);
  EXPECT_NE(again.image(), after);

  EXPECT_FALSE(b.hasErrors());
  b.setErrorCode(35, 16, 0x05);
  b.setErrorCode(1, 0, 0x02);
  EXPECT_TRUE(b.hasErrors());
  const std::vector<uint8_t> withErrors = b.image();
  ASSERT_EQ(withErrors.size(), d64::kImageSizeWithErrors);
  // The error table follows the 683 * 256 = 174848 data bytes, one byte a sector; 35/16 is the
  // last, number 682. Sectors without a code of their own get $01.
  EXPECT_EQ(withErrors[174848 + 682], 0x05);
  EXPECT_EQ(withErrors[174848 + 0], 0x02);
  EXPECT_EQ(withErrors[174848 + 1], 0x01);
  // With false the table is left off even though codes are set.
  EXPECT_EQ(b.image(false).size(), d64::kImageSize);
}

// ---- The command-line tool ----

int run(const std::string& args) {
  // The arguments pass through the shell, so names with spaces and the characters < and * need
  // quotes. Both output streams go to one file, which output() reads.
  const std::string command = std::string(RIVLANE_BINARY_DIR) + "/d64build " + args + " >" +
                              ::testing::TempDir() + "/d64build.out 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, from which the exit code has to be taken; -1 stands for a
  // tool that did not exit by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads what the latest run printed; the next run overwrites it.
std::string output() {
  std::ifstream in(::testing::TempDir() + "/d64build.out");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file that cannot be opened gives an empty vector, which the bad-argument test uses to see that
// no image was written.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

TEST(BuilderTool, MakesADiskTheDriveLists) {
  const std::string path = ::testing::TempDir() + "/tool.d64";
  // An image left by an earlier run must not pass for this one's.
  std::remove(path.c_str());
  ASSERT_EQ(run(path + " --name 'TOOL DISK' --id TD --file HELLO,PRG,3 --file 'NOTES,SEQ<,12'"
                       " --file 'BROKEN,PRG*,1' --file 'RAW,0x83,0' --random 7"),
            0)
      << output();
  const std::vector<uint8_t> image = readFile(path);
  ASSERT_EQ(image.size(), d64::kImageSize);
  DosRig rig(image);
  const std::vector<Line> lines = rig.lines();
  // RAW was asked for with size 0 but is listed with one block, so 3 + 12 + 1 + 1 = 17 blocks are
  // gone.
  const std::vector<Line> expected = {
      {0, "\x12\"TOOL DISK       \" TD 2A"}, {3, "   \"HELLO\"            PRG  "},
      {12, "  \"NOTES\"            SEQ<  "}, {1, "   \"BROKEN\"          *PRG  "},
      {1, "   \"RAW\"              USR  "},  {664 - 17, "BLOCKS FREE.             "},
  };
  EXPECT_EQ(lines, expected);
  rig.open(2, "HELLO");
  const Talked t = rig.talk(2);
  ASSERT_EQ(t.bytes.size(), 3u * 254);
  // The program starts with the load address $0801, low byte first.
  EXPECT_EQ(t.bytes[0], 0x01);
  EXPECT_EQ(t.bytes[1], 0x08);
  // The free sectors hold the random fill, not zeros.
  const uint8_t* free = rig.disk.sector(35, 16);
  EXPECT_FALSE(std::all_of(free, free + 256, [](uint8_t v) { return v == 0; }));
}

TEST(BuilderTool, ErrorCodesMakeTheLongerImage) {
  const std::string path = ::testing::TempDir() + "/tool_errors.d64";
  ASSERT_EQ(run(path + " --error 18,0,5 --error 35,16,0x02"), 0) << output();
  const std::vector<uint8_t> image = readFile(path);
  ASSERT_EQ(image.size(), d64::kImageSizeWithErrors);
  EXPECT_EQ(image[174848 + 357], 0x05);
  EXPECT_EQ(image[174848 + 682], 0x02);
  // The drive's first use of the disk reads the BAM and finds its checksum error.
  DosRig rig(image);
  // Opening a buffer is enough to make the drive read the BAM, where code $05 becomes message 23.
  rig.open(8, "#");
  EXPECT_EQ(rig.status(), "23,READ ERROR,18,00");
}

TEST(BuilderTool, HelpAndBadArguments) {
  EXPECT_EQ(run("--help"), 0);
  EXPECT_NE(output().find("usage: d64build OUT.d64"), std::string::npos);
  const std::string path = ::testing::TempDir() + "/tool_bad.d64";
  // The empty string runs the tool with no argument at all. Others are just out of range: track 18
  // ends at sector 18, the disk at track 35, and a name at 16 characters.
  for (const char* args :
       {"", " --file X,PRG", " --file X,ABC,1", " --error 18,19,5", " --error 36,0,5", " --random",
        " --bogus", " --name 12345678901234567"}) {
    std::remove(path.c_str());
    const std::string line = std::string(args).empty() ? "" : path + args;
    EXPECT_NE(run(line), 0) << args;
    EXPECT_TRUE(readFile(path).empty()) << args;
  }
  // Well-formed arguments, but 700 blocks do not fit into 664; that has exit code 2.
  EXPECT_EQ(run(path + " --file BIG,PRG,600 --file MORE,PRG,100"), 2);
}

}  // namespace
}  // namespace dostest
