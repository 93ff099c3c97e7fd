// Direct-access buffers ("#"), B-P and the block reads and writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_rig.h"

namespace dostest {
namespace {

// Sends block commands to the DOS through DosRig and compares what comes back with a disk image
// made by d64::Builder. Here sectorOf cuts the expected 256 bytes out of the flat image, at the
// sector's index times 256, while memoryRead looks into drive RAM with M-R. A channel has to be
// opened with "#" before U1, U2 or B-P can use it, and the block then passes through that
// channel's buffer. Reading the status uses up the message, so a second reading gives OK.
std::vector<uint8_t> sectorOf(const std::vector<uint8_t>& image, int track, int sector) {
  const size_t at = static_cast<size_t>(d64::sectorIndex(track, sector)) * 256;
  return std::vector<uint8_t>(image.begin() + static_cast<long>(at),
                              image.begin() + static_cast<long>(at) + 256);
}

// A block carries 254 data bytes after its two link bytes, so the first file fills 40 blocks and
// puts 17 bytes in a 41st. The pattern repeats every 256 bytes, not every 254, so the file's
// blocks hold different data and a mix-up shows.
d64::Builder filledDisk() {
  d64::Builder b("BLOCKS", "BK");
  std::vector<uint8_t> content(254 * 40 + 17);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
  b.addFile("PROGRAM", 0x82, content);
  b.addFile("TEXT", 0x81, std::vector<uint8_t>(300, 'A'));
  b.fillFreeRandom(1541);
  return b;
}

// The address goes low byte first: $0600 is sent as 00 06. A count of 0 asks for 256 bytes, which
// is how the tests below fetch a whole buffer.
std::vector<uint8_t> memoryRead(DosRig& rig, uint16_t address, int count) {
  rig.command(std::vector<uint8_t>{'M', '-', 'R', static_cast<uint8_t>(address & 0xFF),
                                   static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(count)});
  return rig.talk(15).bytes;
}

TEST(BlockRead, EverySectorOfABuilderDiskArrivesByteExact) {
  const d64::Builder b = filledDisk();
  const std::vector<uint8_t> image = b.image();
  DosRig rig(image);
  rig.open(8, "#");
  for (int t = 1; t <= 35; ++t) {
    for (int s = 0; s < d64::sectorsPerTrack(t); ++s) {
      // Puts the pointer at the start of the buffer, so the talk begins with byte 0 whatever the
      // previous round left.
      rig.command("B-P 8 0");
      rig.command("U1: 8 0 " + std::to_string(t) + " " + std::to_string(s));
      const Talked got = rig.talk(8);
      // These are assertions so that the first bad sector ends the test, instead of a fault
      // repeating for up to 683 sectors.
      ASSERT_TRUE(got.endedWithEoi) << t << "/" << s;
      ASSERT_EQ(got.bytes, sectorOf(image, t, s)) << t << "/" << s;
      ASSERT_EQ(rig.dos.errorMessage(), "00, OK,00,00") << t << "/" << s;
    }
  }
}

TEST(BlockRead, CommandSpellings) {
  const d64::Builder b = filledDisk();
  const std::vector<uint8_t> image = b.image();
  const std::vector<std::string> spellings = {
      "U1: 8 0 17 3", "U1:8,0,17,3",  "U1 8 0 17 3", "UA 8 0 17 3",    "UA:8,0,17,3",
      "B-R 8 0 17 3", "B-R:8,0,17,3", "U1:8 0 17,3", "U1: 8 0 17 3\r",
  };
  for (const std::string& text : spellings) {
    // A new drive for each spelling: a block left in the buffer by an earlier one cannot pass for
    // a successful read.
    DosRig rig(image);
    rig.open(8, "#");
    rig.command("B-P 8 0");
    rig.command(text);
    EXPECT_EQ(rig.dos.errorMessage(), "00, OK,00,00") << text;
    EXPECT_EQ(rig.talk(8).bytes, sectorOf(image, 17, 3)) << text;
  }
}

TEST(BlockRead, BadParameters) {
  struct Case {
    const char* command;
    const char* message;
  };
  // A missing, non-numeric or over-byte-size parameter (999, 256) is a syntax error. Numbers that
  // fit a byte but lie off the disk give 66 with that track and sector: track 18 ends at sector 18
  // and track 31 at sector 16, so 19 and 17 are the first bad ones. Channel 9 was not opened,
  // hence 70.
  const std::vector<Case> cases = {
      {"U1: 8 0 18", "30,SYNTAX ERROR,00,00"},
      {"U1: 8 0 X 0", "30,SYNTAX ERROR,00,00"},
      {"U1: 8 0 999 0", "30,SYNTAX ERROR,00,00"},
      {"U1: 8 0 36 0", "66, ILLEGAL TRACK OR SECTOR,36,00"},
      {"U1: 8 0 0 0", "66, ILLEGAL TRACK OR SECTOR,00,00"},
      {"U1: 8 0 18 19", "66, ILLEGAL TRACK OR SECTOR,18,19"},
      {"U1: 8 0 31 17", "66, ILLEGAL TRACK OR SECTOR,31,17"},
      {"U1: 9 0 18 0", "70, NO CHANNEL,00,00"},
      {"U1: 15 0 18 0", "70, NO CHANNEL,00,00"},
      {"U1: 8 1 18 0", "74,DRIVE NOT READY,00,00"},
      {"B-P 9 0", "70, NO CHANNEL,00,00"},
      {"B-P 8", "30,SYNTAX ERROR,00,00"},
      {"B-P 8 256", "30,SYNTAX ERROR,00,00"},
  };
  for (const Case& c : cases) {
    DosRig rig(filledDisk());
    rig.open(8, "#");
    rig.command(c.command);
    EXPECT_EQ(rig.status(), c.message) << c.command;
    EXPECT_EQ(rig.status(), "00, OK,00,00") << c.command;
  }
}

TEST(BlockRead, PointerSetsWhereTheTalkStartsAndTheEndWrapsToTheStart) {
  const d64::Builder b = filledDisk();
  const std::vector<uint8_t> image = b.image();
  DosRig rig(image);
  rig.open(8, "#");
  rig.command("U1: 8 0 17 0");
  // The pointer is set after the read here. The first talk sends bytes 100 to 255, 156 in all, and
  // leaves the pointer wrapped, so the next one sends all 256 from byte 0.
  rig.command("B-P 8 100");
  const std::vector<uint8_t> whole = sectorOf(image, 17, 0);
  Talked tail = rig.talk(8);
  EXPECT_TRUE(tail.endedWithEoi);
  EXPECT_EQ(tail.bytes, std::vector<uint8_t>(whole.begin() + 100, whole.end()));
  EXPECT_EQ(rig.talk(8).bytes, whole);
}

// The error codes of the image as the drive finds them on the surface: a header it cannot match
// (no header mark, no syncs, a wrong header checksum or ID) is not found (20), unless the
// controller met that very header first and reports its checksum (27) or ID (29); data block
// errors are 22 and 23 (bad GCR reads as a wrong checksum). Codes no surface carries (write
// errors, write protect, drive not ready, the codes without a meaning) read fine.
TEST(BlockRead, ResultCodesGiveTheReadErrorsTheSurfaceShows) {
  struct Case {
    uint8_t code;
    const char* message;
    // A second message that is accepted too, or null when message is the only right one.
    const char* orMessage;
  };
  const std::vector<Case> cases = {
      {0x02, "20,READ ERROR,17,05", nullptr},
      {0x03, "20,READ ERROR,17,05", nullptr},
      {0x04, "22,READ ERROR,17,05", nullptr},
      {0x05, "23,READ ERROR,17,05", nullptr},
      {0x06, "23,READ ERROR,17,05", nullptr},
      {0x07, "00, OK,00,00", nullptr},
      {0x08, "00, OK,00,00", nullptr},
      {0x09, "20,READ ERROR,17,05", "27,READ ERROR,17,05"},
      {0x0A, "00, OK,00,00", nullptr},
      {0x0B, "20,READ ERROR,17,05", "29,DISK ID MISMATCH,17,05"},
      {0x0C, "00, OK,00,00", nullptr},
      {0x0D, "00, OK,00,00", nullptr},
      {0x0E, "00, OK,00,00", nullptr},
      {0x0F, "00, OK,00,00", nullptr},
      {0x00, "00, OK,00,00", nullptr},
      {0x42, "00, OK,00,00", nullptr},
  };
  for (const Case& c : cases) {
    d64::Builder b = filledDisk();
    b.setErrorCode(17, 5, c.code);
    DosRig rig(b);
    rig.open(8, "#");
    rig.command("U1: 8 0 17 5");
    const std::string status = rig.status();
    if (c.orMessage && status == c.orMessage) continue;
    EXPECT_EQ(status, c.message) << int(c.code);
    // The channel still delivers a full buffer after a read error, so the length is 256 in the
    // failing cases as well.
    EXPECT_EQ(rig.talk(8).bytes.size(), 256u) << int(c.code);
  }
}

TEST(BlockRead, ChecksumErrorGivesTheBadDataOtherErrorsLeaveTheBuffer) {
  d64::Builder b = filledDisk();
  b.setErrorCode(17, 5, 0x05);
  b.setErrorCode(17, 6, 0x04);
  const std::vector<uint8_t> image = b.image();
  // The result codes lie behind the sector data in the image. This makes sure they are there, or
  // the rig would see a disk without errors.
  ASSERT_EQ(image.size(), d64::kImageSizeWithErrors);
  DosRig rig(image);
  rig.open(8, "#");

  rig.command("U1: 8 0 17 5");
  EXPECT_EQ(rig.status(), "23,READ ERROR,17,05");
  Talked bad = rig.talk(8);
  EXPECT_TRUE(bad.endedWithEoi);
  EXPECT_EQ(bad.bytes, sectorOf(image, 17, 5));

  // Loads the buffer with known data from 17/4. The failed read of 17/6 must leave it alone, so
  // 17/4 is what the last talk has to give.
  rig.command("U1: 8 0 17 4");
  ASSERT_EQ(rig.status(), "00, OK,00,00");
  rig.command("B-P 8 0");
  rig.command("U1: 8 0 17 6");
  EXPECT_EQ(rig.status(), "22,READ ERROR,17,06");
  Talked kept = rig.talk(8);
  EXPECT_TRUE(kept.endedWithEoi);
  EXPECT_EQ(kept.bytes, sectorOf(image, 17, 4));
}

// A block read keeps the DOS busy for its command, the controller's read and its own work after
// the result; a bad sector adds the DOS's retries. The ranges are those of the drive's own DOS:
// a U1 on the head's track 65-275 ms, a data checksum error about 6.5 s of retries.
TEST(BlockRead, TakesTheControllersReadTimeAndTheRetries) {
  d64::Builder b = filledDisk();
  b.setErrorCode(1, 0, 0x05);
  DosRig rig(b);
  rig.open(8, "#");  // the drive is initialized: the motor runs, the head is on track 18
  // All on track 18, so no seek is timed. The uneven sector steps vary how far the disk has to
  // turn before the block comes by.
  for (int sector : {3, 4, 12, 18, 0}) {
    rig.command("U1: 8 0 18 " + std::to_string(sector));
    EXPECT_EQ(rig.status(), "00, OK,00,00");
    EXPECT_GT(rig.work.busyUntil - rig.started, 30 * sim::kMilli) << sector;
    EXPECT_LT(rig.work.busyUntil - rig.started, 300 * sim::kMilli) << sector;
  }
  rig.command("U1: 8 0 1 0");  // 17 tracks out, and the retries of a bad sector
  EXPECT_EQ(rig.status(), "23,READ ERROR,01,00");
  EXPECT_GT(rig.work.busyUntil - rig.started, 5500 * sim::kMilli);
  EXPECT_LT(rig.work.busyUntil - rig.started, 8 * sim::kSecond);
}

// Gives each test its own drive with the filled disk, and helpers that put a known program into
// drive RAM and read it back.
class Buffers : public ::testing::Test {
 protected:
  // The fast loader's place in drive RAM, $0400-$0506, written with M-W.
  void writeLoader() {
    // Nine writes of 32 bytes cover the 263, and the last one, at offset 256, runs on to $051F.
    // Its high address byte is 0x04 + 1, which carries the write into page $05.
    for (int at = 0; at < 263; at += 32) {
      std::vector<uint8_t> mw = {
          'M', '-', 'W', static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(0x04 + (at >> 8)),
          32};
      for (int i = 0; i < 32; ++i) mw.push_back(static_cast<uint8_t>((at + i) * 13 + 1));
      rig.command(mw);
      ASSERT_EQ(rig.dos.errorMessage(), "00, OK,00,00");
    }
  }
  std::vector<uint8_t> loaderNow() {
    std::vector<uint8_t> bytes = memoryRead(rig, 0x0400, 255);
    // One M-R gives at most 256 bytes, so the 263 take two: 255 from $0400, then 8 from $04FF to
    // $0506.
    std::vector<uint8_t> more = memoryRead(rig, 0x04FF, 8);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  }
  std::vector<uint8_t> expectedLoader() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 263; ++i) bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
    return bytes;
  }
  // Members are initialized in the order declared: image is made from b, and rig from image, so
  // the three must stay in this order.
  d64::Builder b = filledDisk();
  std::vector<uint8_t> image = b.image();
  DosRig rig{image};
};

TEST_F(Buffers, HashBufferKeepsTheProgramAtHex0400) {
  writeLoader();
  ASSERT_EQ(loaderNow(), expectedLoader());
  rig.open(8, "#");
  rig.command("U1: 8 0 18 0");
  EXPECT_EQ(loaderNow(), expectedLoader());
  // The block went to buffer 3 at $0600, through its job-queue entry.
  EXPECT_EQ(memoryRead(rig, 0x0600, 0), sectorOf(image, 18, 0));
  // Buffer 3 has its job byte at $0003, where $01 is the result for success, and its track and
  // sector at $0006 + 2 * 3 = $000C.
  EXPECT_EQ(memoryRead(rig, 0x0003, 1), std::vector<uint8_t>{0x01});
  EXPECT_EQ(memoryRead(rig, 0x000C, 2), (std::vector<uint8_t>{18, 0}));
}

TEST_F(Buffers, OrderOfPreferenceAndNoChannelWhenAllAreTaken) {
  const int channels[] = {2, 3, 4, 5};
  // Listed in the order the DOS hands the buffers out. Page $0400, where the loader lives, goes
  // last.
  const uint16_t addresses[] = {0x0600, 0x0300, 0x0500, 0x0400};
  for (int i = 0; i < 4; ++i) {
    rig.open(channels[i], "#");
    ASSERT_EQ(rig.status(), "00, OK,00,00");
    // Each channel reads a different sector, so a block that landed in another channel's buffer
    // would be noticed.
    rig.command("U1: " + std::to_string(channels[i]) + " 0 17 " + std::to_string(i));
    EXPECT_EQ(memoryRead(rig, addresses[i], 0), sectorOf(image, 17, i)) << i;
  }
  rig.open(6, "#");
  EXPECT_EQ(rig.status(), "70, NO CHANNEL,00,00");
  EXPECT_TRUE(rig.talk(6).bytes.empty());
  // Channel 4 was opened third and held $0500. Closing it frees that buffer, and channel 6 must
  // then get the same one.
  rig.close(4);
  rig.open(6, "#");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  rig.command("U1: 6 0 17 9");
  EXPECT_EQ(memoryRead(rig, 0x0500, 0), sectorOf(image, 17, 9));
}

TEST_F(Buffers, NumberedBufferAndClosingTheCommandChannelClosesAll) {
  rig.open(8, "#1");
  rig.command("U1: 8 0 17 2");
  EXPECT_EQ(memoryRead(rig, 0x0400, 0), sectorOf(image, 17, 2));
  // The request names buffer 1, which channel 8 holds. It is refused although other buffers are
  // free.
  rig.open(9, "#1");
  EXPECT_EQ(rig.status(), "70, NO CHANNEL,00,00");
  rig.close(15);
  EXPECT_TRUE(rig.talk(8).bytes.empty());
  rig.command("B-P 8 0");
  EXPECT_EQ(rig.status(), "70, NO CHANNEL,00,00");
}

TEST_F(Buffers, DataToTheChannelFillsTheBufferAndU2WritesIt) {
  rig.open(8, "#");
  // Data sent to the channel is stored from the pointer on, so it must be at 0 for the 256 bytes
  // to fill the buffer in order.
  rig.command("B-P 8 0");
  std::vector<uint8_t> data(256);
  for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(255 - i);
  // $68 is the secondary address for data on channel 8: $60 plus the channel number.
  rig.send(0x68, data);
  rig.command("U2: 8 0 20 7");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // Looks at the sector on the disk itself; the read after it checks that the DOS also finds the
  // new data.
  const uint8_t* written = rig.disk.sector(20, 7);
  EXPECT_EQ(std::vector<uint8_t>(written, written + 256), data);
  EXPECT_EQ(rig.readBlock(20, 7), data);
}

}  // namespace
}  // namespace dostest
