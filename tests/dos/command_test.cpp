// The command channel: the error message, memory commands and the disk commands that change
// what the next "$" shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_rig.h"

namespace dostest {
namespace {

// Checks the command channel through DosRig: a command goes in, then the status message, drive
// RAM, the directory listing or the busy time shows its effect. Reading a message to its end puts
// OK in its place, so the order of status() calls matters, and many tests read away an earlier
// message first. The disk tests compare listings from before and after a command. For them, names
// takes the quoted file names from a listing, leaving out its first line, the disk title, and its
// last, the free blocks; a listing with fewer than three lines gives no names.
std::vector<std::string> names(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& t = lines[i].text;
    // With the text "APPLE" in quotes, q is 0 and the closing quote is at 6, so the name is the 6
    // - 0 - 1 = 5 characters from position 1.
    const size_t q = t.find('"');
    out.push_back(t.substr(q + 1, t.find('"', q + 1) - q - 1));
  }
  return out;
}

// The last line of a listing carries the free block count as its line number. An empty listing
// gives -1, which no real count equals.
int blocksFree(const std::vector<Line>& lines) {
  return lines.empty() ? -1 : lines.back().number;
}

TEST(ErrorChannel, PowerOnMessageThenOk) {
  DosRig rig;
  EXPECT_EQ(rig.status(), "73,CBM DOS V2.6 1541,00,00");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
}

TEST(ErrorChannel, PartlyReadMessageGoesOnWhereItStopped) {
  DosRig rig;
  rig.command("FOO");
  // Takes only five bytes. More is to come, so there is no EOI, and the message is replaced by OK
  // only once its remainder has been read.
  Talked part = rig.talk(15, 5);
  EXPECT_EQ(std::string(part.bytes.begin(), part.bytes.end()), "31,SY");
  EXPECT_FALSE(part.endedWithEoi);
  EXPECT_EQ(rig.status(), "NTAX ERROR,00,00");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
}

TEST(ErrorChannel, ResetComesBackWithThePowerOnMessage) {
  DosRig rig;
  // Reads away the first power-on message, so the one expected below can only come from the reset.
  rig.status();
  rig.open(8, "#");
  rig.dos.reset();
  EXPECT_EQ(rig.status(), "73,CBM DOS V2.6 1541,00,00");
  EXPECT_TRUE(rig.talk(8).bytes.empty());
}

TEST(Commands, ArriveAsOpenNameOrAsData) {
  DosRig rig;
  // A name given when opening channel 15 is carried out as a command, just like data sent to it.
  rig.open(15, "X");
  EXPECT_EQ(rig.status(), "31,SYNTAX ERROR,00,00");
  rig.open(15, "I");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  rig.command("X");
  EXPECT_EQ(rig.status(), "31,SYNTAX ERROR,00,00");
  rig.command("I\r");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // An empty listen changes nothing.
  rig.command("X");
  rig.command("");
  EXPECT_EQ(rig.status(), "31,SYNTAX ERROR,00,00");
}

TEST(Commands, NotUnderstood) {
  // Covers lower case, commands cut short, unknown letters and bytes that are not text. A near
  // miss such as "B-X" must give 31 as well, not a parameter error.
  const std::vector<std::vector<uint8_t>> commands = {
      bytesOf("X"),
      bytesOf("u1: 8 0 18 0"),
      bytesOf("B-X 1 2"),
      bytesOf("B-"),
      bytesOf("M-Q"),
      bytesOf("M"),
      bytesOf("UZ"),
      bytesOf("U"),
      bytesOf("Q:FILE"),
      {0xFF, 0x00, 0x12},
      {0x00},
      {0x80, 0x0D},
  };
  for (const std::vector<uint8_t>& c : commands) {
    DosRig rig;
    rig.status();
    rig.command(c);
    EXPECT_EQ(rig.status(), "31,SYNTAX ERROR,00,00") << std::string(c.begin(), c.end());
  }
}

TEST(Commands, LongOrBinaryTextIsRefusedSafely) {
  DosRig rig;
  rig.status();
  // 42 bytes are one too many. The forty letters and a CR at the end of the test make 41 and are
  // carried out.
  rig.command(std::string(42, 'I'));
  EXPECT_EQ(rig.status(), "32,SYNTAX ERROR,00,00");
  std::vector<uint8_t> junk(5000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 31);
  rig.command(junk);
  EXPECT_EQ(rig.status(), "32,SYNTAX ERROR,00,00");
  // The length limit holds for names given to OPEN too, and the refused open leaves channel 2
  // without data.
  rig.open(2, std::string(300, '$'));
  EXPECT_EQ(rig.status(), "32,SYNTAX ERROR,00,00");
  EXPECT_TRUE(rig.talk(2).bytes.empty());
  // The longest command that is carried out: 41 bytes, and a CR after it.
  rig.command(std::string(40, 'I') + "\r");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
}

// Without a count, the number of data bytes is sent; a count given separately may disagree with
// the data, which one test below needs. mw(0x0500, {0x11, 0x22, 0x33}) becomes M-W 00 05 03 11 22
// 33, address low byte first.
std::vector<uint8_t> mw(uint16_t address, std::vector<uint8_t> data, int count = -1) {
  std::vector<uint8_t> c = {'M',
                            '-',
                            'W',
                            static_cast<uint8_t>(address & 0xFF),
                            static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(count < 0 ? data.size() : count)};
  for (uint8_t v : data) c.push_back(v);
  return c;
}

// Leaving the count out is not the same as 0: without it the command ends after the address and
// reads one byte, while 0 reads 256.
std::vector<uint8_t> mr(uint16_t address, int count = -1) {
  std::vector<uint8_t> c = {'M', '-', 'R', static_cast<uint8_t>(address & 0xFF),
                            static_cast<uint8_t>(address >> 8)};
  if (count >= 0) c.push_back(static_cast<uint8_t>(count));
  return c;
}

TEST(MemoryCommands, WriteThenReadBack) {
  DosRig rig;
  rig.command(mw(0x0500, {0x11, 0x22, 0x33}));
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  EXPECT_EQ(rig.ram[0x500], 0x11);
  rig.command(mr(0x0500, 3));
  Talked t = rig.talk(15);
  EXPECT_EQ(t.bytes, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_TRUE(t.endedWithEoi);
  // The bytes of an M-R take the place of the message on channel 15. Once they are read, the
  // channel gives messages again.
  EXPECT_EQ(rig.status(), "00, OK,00,00");
}

TEST(MemoryCommands, ReadCounts) {
  DosRig rig;
  // Gives all 256 bytes different values, so a read that starts at the wrong place shows.
  for (int i = 0; i < 256; ++i) rig.ram[0x300 + i] = static_cast<uint8_t>(i ^ 0x5A);
  struct Case {
    std::vector<uint8_t> command;
    size_t bytes;
  };
  std::vector<uint8_t> withCr = mr(0x0300);
  // The CR ends the command and must not be taken for a count, which would give 13 bytes instead
  // of 1.
  withCr.push_back('\r');
  const std::vector<Case> cases = {
      {mr(0x0300), 1}, {withCr, 1}, {mr(0x0300, 1), 1}, {mr(0x0300, 40), 40}, {mr(0x0300, 0), 256}};
  for (const Case& c : cases) {
    rig.command(c.command);
    Talked t = rig.talk(15);
    ASSERT_EQ(t.bytes.size(), c.bytes);
    EXPECT_TRUE(t.endedWithEoi);
    for (size_t i = 0; i < t.bytes.size(); ++i) EXPECT_EQ(t.bytes[i], rig.ram[0x300 + i]);
  }
}

TEST(MemoryCommands, WriteTakesTheBytesGivenByItsCount) {
  DosRig rig;
  // A marker just behind the three bytes sent. It must survive a command whose count claims ten.
  rig.ram[0x0303] = 0xEE;
  rig.command(mw(0x0300, {1, 2, 3}, 10));  // fewer bytes than the count
  EXPECT_EQ(rig.ram[0x0302], 3);
  EXPECT_EQ(rig.ram[0x0303], 0xEE);
  rig.command(mw(0x0310, {7, 0x0D}));  // a last data byte of $0D is data, not a CR
  EXPECT_EQ(rig.ram[0x0311], 0x0D);
  std::vector<uint8_t> withCr = mw(0x0320, {9, 8});
  withCr.push_back('\r');  // a CR after the counted bytes is not written
  // Another marker, at the address where the CR would land if it were taken as data.
  rig.ram[0x0322] = 0x44;
  rig.command(withCr);
  EXPECT_EQ(rig.ram[0x0321], 8);
  EXPECT_EQ(rig.ram[0x0322], 0x44);
}

// The DOS keeps each command in its buffer at $0200, where a program started by M-E finds what
// follows the address.
TEST(MemoryCommands, TheCommandStaysInTheCommandBuffer) {
  DosRig rig;
  const std::vector<uint8_t> command = mw(0x0310, {5, 6, 7});
  rig.command(command);
  // The whole command is kept, header included: nine bytes here, from $0200 to $0208.
  for (size_t i = 0; i < command.size(); ++i) EXPECT_EQ(rig.ram[0x0200 + i], command[i]) << i;
}

TEST(MemoryCommands, AddressesMirrorBelowHex1800AndNothingElseIsRam) {
  DosRig rig;
  // $0C10 is $0410 plus $0800, one mirror up. The read of $1410 at the end reaches the same byte
  // two mirrors up.
  rig.command(mw(0x0C10, {0xAB}));
  EXPECT_EQ(rig.ram[0x0410], 0xAB);
  // Taken after the first write, so the byte at $0410 is already in it and only the two writes
  // below can make a difference.
  const std::array<uint8_t, sim::Dos::kRamSize> before = rig.ram;
  rig.command(mw(0x1800, {1, 2, 3}));
  // The 1 and 2 go to $FFFE and $FFFF, where there is no RAM, so only the 3 and 4 arrive.
  rig.command(mw(0xFFFE, {1, 2, 3, 4}));  // wraps round to $0000 and $0001
  EXPECT_EQ(rig.ram[0], 3);
  EXPECT_EQ(rig.ram[1], 4);
  // Nothing else changes but the command buffer, which holds the commands.
  for (size_t i = 2; i < before.size(); ++i) {
    // $0200 to $0229 are the 42 bytes of the command buffer, which each command sent here changes.
    if (i >= 0x0200 && i < 0x022A) continue;
    ASSERT_EQ(rig.ram[i], before[i]) << i;
  }
  rig.command(mr(0x1410, 1));
  EXPECT_EQ(rig.talk(15).bytes, std::vector<uint8_t>{0xAB});
}

TEST(MemoryCommands, ExecuteAsksForTheRunAndFinishesWithOk) {
  DosRig rig;
  // Leaves a 31 behind, so the OK after finishRun() shows that the run has cleared it.
  rig.command("X");
  // The address comes low byte first, so 03 04 means $0403. The DOS only asks for the run; the
  // caller carries it out and reports the end with finishRun().
  const sim::DosWork w = rig.command(std::vector<uint8_t>{'M', '-', 'E', 0x03, 0x04});
  EXPECT_TRUE(w.run);
  EXPECT_EQ(w.runAddress, 0x0403);
  rig.dos.finishRun();
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // With one address byte missing, no run is asked for.
  rig.command(std::vector<uint8_t>{'M', '-', 'E', 0x03});
  EXPECT_FALSE(rig.work.run);
  EXPECT_EQ(rig.status(), "30,SYNTAX ERROR,00,00");
}

// Commands without disk work keep the drive busy for a few milliseconds, as the drive's own DOS
// answers them after their UNLISTEN: M-W about 2.1 ms, B-P about 3.9 ms, M-R sooner.
TEST(MemoryCommands, SmallCommandsKeepTheDriveBusyBriefly) {
  DosRig rig;
  // The B-P in the list needs an open buffer channel, or it would be timed as an error.
  rig.open(8, "#");
  for (const std::vector<uint8_t>& c : {mw(0x0500, {1, 2, 3}), bytesOf("B-P 8 0"), mr(0x0500, 2)}) {
    const sim::DosWork w = rig.command(c);
    EXPECT_GE(w.busyUntil, rig.started + 800 * sim::kMicro);
    EXPECT_LE(w.busyUntil, rig.started + 4500 * sim::kMicro);
  }
}

// At 254 data bytes a block the files take 3, 6, 2 and 4 blocks; the one byte over five blocks
// costs AVOCADO a sixth. The tests below count on these sizes. In the type byte, $80 marks a
// closed file and $40 a locked one.
d64::Builder filesDisk() {
  d64::Builder b("FILES", "FI");
  b.addFile("APPLE", 0x82, std::vector<uint8_t>(254 * 3, 1));
  b.addFile("AVOCADO", 0x81, std::vector<uint8_t>(254 * 5 + 1, 2));
  b.addFile("BANANA", 0x82, std::vector<uint8_t>(254 * 2, 3));
  b.addFile("ACORN", 0xC2, std::vector<uint8_t>(254 * 4, 4));  // locked
  return b;
}

TEST(DiskCommands, InitializeReadsTheBam) {
  DosRig rig(filesDisk());
  rig.command("I");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // The command has to wait for the disk, which a DOS that only answered OK would not.
  EXPECT_GT(rig.work.busyUntil, rig.started + sim::kMilli);
  d64::Builder bad = filesDisk();
  bad.setErrorCode(18, 0, 0x09);
  // A BAM whose header checksum is wrong is not found (unless the seek met its header first).
  DosRig broken(bad);
  broken.command("I0");
  const std::string status = broken.status();
  EXPECT_TRUE(status == "20,READ ERROR,18,00" || status == "27,READ ERROR,18,00") << status;
}

TEST(DiskCommands, NewWithIdFormatsTheDisk) {
  d64::Builder b = filesDisk();
  // A bad sector on the old disk. The format must leave it with result $01, good.
  b.setErrorCode(5, 5, 0x05);
  DosRig rig(b);
  rig.command("N:FRESH DISK,XY");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // A format takes about 75 s, as on the drive's own DOS.
  EXPECT_GT(rig.work.busyUntil - rig.started, 70 * sim::kSecond);
  EXPECT_LT(rig.work.busyUntil - rig.started, 80 * sim::kSecond);
  const std::vector<Line> lines = rig.lines();
  // Only the title and the free blocks are left, so the directory is empty.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "\x12\"FRESH DISK      \" XY 2A");
  // 683 sectors less the 19 of track 18, which are not counted as free.
  EXPECT_EQ(blocksFree(lines), 664);
  EXPECT_EQ(rig.disk.resultCode(5, 5), 0x01);
  const uint8_t* old = rig.disk.sector(17, 0);
  EXPECT_TRUE(std::all_of(old, old + 256, [](uint8_t v) { return v == 0; }));
}

TEST(DiskCommands, NewWithoutIdKeepsTheIdAndTheOtherSectors) {
  const d64::Builder b = filesDisk();
  DosRig rig(b);
  // A copy, because the pointer from sector() would show the changed bytes after the command.
  const std::vector<uint8_t> dataBefore(rig.disk.sector(17, 0), rig.disk.sector(17, 0) + 256);
  rig.command("N0:QUICK");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  // The drive is initialized (motor, seek, BAM), then BAM and directory written and verified:
  // about 2.6 s on the drive's own DOS, no format.
  EXPECT_LT(rig.work.busyUntil - rig.started, 3 * sim::kSecond);
  const std::vector<Line> lines = rig.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "\x12\"QUICK           \" FI 2A");
  EXPECT_EQ(blocksFree(lines), 664);
  EXPECT_EQ(std::vector<uint8_t>(rig.disk.sector(17, 0), rig.disk.sector(17, 0) + 256), dataBefore);
  // N without a name is refused with 34.
  rig.command("N");
  EXPECT_EQ(rig.status(), "34,SYNTAX ERROR,00,00");
}

TEST(DiskCommands, ScratchMatchingFilesButNotLockedOnes) {
  DosRig rig(filesDisk());
  const int freeBefore = blocksFree(rig.lines());
  rig.command("S:A*");
  // The first number after the text is the count of files scratched. A* also matches ACORN, but
  // that file is locked and is not counted.
  EXPECT_EQ(rig.status(), "01, FILES SCRATCHED,02,00");
  const std::vector<Line> lines = rig.lines();
  EXPECT_EQ(names(lines), (std::vector<std::string>{"BANANA", "ACORN"}));
  // The 3 blocks of APPLE and the 6 of AVOCADO come back.
  EXPECT_EQ(blocksFree(lines), freeBefore + 3 + 6);
  // Several names may follow, separated by commas. NOTHING does not exist and ACORN is locked, so
  // one file is counted, and neither of them is an error.
  rig.command("S0:BANANA,NOTHING,ACORN");
  EXPECT_EQ(rig.status(), "01, FILES SCRATCHED,01,00");
  rig.command("S:ZZZ");
  EXPECT_EQ(rig.status(), "01, FILES SCRATCHED,00,00");
  EXPECT_EQ(names(rig.lines()), (std::vector<std::string>{"ACORN"}));
  rig.command("S");
  EXPECT_EQ(rig.status(), "34,SYNTAX ERROR,00,00");
}

TEST(DiskCommands, ScratchOfALoopingChainEnds) {
  d64::Builder b = filesDisk();
  d64::FileInfo info;
  ASSERT_TRUE(b.addFile("LOOP", 0x82, std::vector<uint8_t>(254 * 3, 9), &info));
  // The third and last block is made to link back to the first, so following the links never meets
  // an end mark. The command has to stop by itself.
  uint8_t* last = b.sector(info.chain[2].track, info.chain[2].sector);
  last[0] = static_cast<uint8_t>(info.chain[0].track);
  last[1] = static_cast<uint8_t>(info.chain[0].sector);
  DosRig rig(b);
  const int freeBefore = blocksFree(rig.lines());
  rig.command("S:LOOP");
  EXPECT_EQ(rig.status(), "01, FILES SCRATCHED,01,00");
  // The three blocks are counted once each, however often the chain would pass them.
  EXPECT_EQ(blocksFree(rig.lines()), freeBefore + 3);
}

TEST(DiskCommands, Rename) {
  DosRig rig(filesDisk());
  rig.command("R:CHERRY=BANANA");
  EXPECT_EQ(rig.status(), "00, OK,00,00");
  EXPECT_EQ(names(rig.lines()), (std::vector<std::string>{"APPLE", "AVOCADO", "CHERRY", "ACORN"}));
  struct Case {
    const char* command;
    const char* message;
  };
  // The form is new name, then old name. These build on the rename above: CHERRY now exists, which
  // gives 63 as a target, and BANANA is gone, which gives 62 as a source. A pattern as the new
  // name gives 33, and a missing name on either side gives 34.
  const std::vector<Case> cases = {
      {"R:APPLE=CHERRY", "63, FILE EXISTS,00,00"}, {"R:PEAR=BANANA", "62, FILE NOT FOUND,00,00"},
      {"R:P*=CHERRY", "33,SYNTAX ERROR,00,00"},    {"R:PEAR", "34,SYNTAX ERROR,00,00"},
      {"R:=APPLE", "34,SYNTAX ERROR,00,00"},       {"R", "34,SYNTAX ERROR,00,00"},
  };
  for (const Case& c : cases) {
    rig.command(c.command);
    EXPECT_EQ(rig.status(), c.message) << c.command;
  }
  // The refused commands must not have changed the directory.
  EXPECT_EQ(names(rig.lines()), (std::vector<std::string>{"APPLE", "AVOCADO", "CHERRY", "ACORN"}));
}

TEST(DiskCommands, ValidateRebuildsTheBamFromTheChains) {
  d64::Builder b = filesDisk();
  d64::FileInfo loop;
  ASSERT_TRUE(b.addFile("LOOP", 0x82, std::vector<uint8_t>(254 * 4, 9), &loop));
  uint8_t* last = b.sector(loop.chain[3].track, loop.chain[3].sector);
  last[0] = static_cast<uint8_t>(loop.chain[1].track);  // 4 blocks, the last links back
  last[1] = static_cast<uint8_t>(loop.chain[1].sector);
  // Type $02 lacks the closed bit $80. Validate drops such a file from the directory and frees its
  // 7 blocks.
  ASSERT_TRUE(b.addFile("SPLAT", 0x02, std::vector<uint8_t>(254 * 7, 5)));  // unclosed
  // A BAM that says everything is taken, and one that says everything is free.
  for (bool allocated : {true, false}) {
    // Each pass spoils its own copy, so the right BAM can come only from the chains and not from
    // what was there before.
    d64::Builder wrong = b;
    for (int t = 1; t <= 35; ++t) {
      for (int s = 0; s < d64::sectorsPerTrack(t); ++s) wrong.setAllocated(t, s, allocated);
    }
    DosRig rig(wrong);
    rig.command("V");
    EXPECT_EQ(rig.status(), "00, OK,00,00");
    const std::vector<Line> lines = rig.lines();
    EXPECT_EQ(names(lines),
              (std::vector<std::string>{"APPLE", "AVOCADO", "BANANA", "ACORN", "LOOP"}));
    // 664 - 19 = 645. The looping file counts with its 4 blocks, each taken once, and SPLAT with
    // none.
    EXPECT_EQ(blocksFree(lines), 664 - (3 + 6 + 2 + 4 + 4));
    for (const d64::Block& block : loop.chain) {
      EXPECT_FALSE(rig.disk.blockFree(block.track, block.sector));
    }
    EXPECT_FALSE(rig.disk.blockFree(18, 0));
    EXPECT_FALSE(rig.disk.blockFree(18, 1));
    // The BAM and the single directory sector are in use; the next sector of track 18 belongs to
    // nothing and must be free even when the old BAM had it taken.
    EXPECT_TRUE(rig.disk.blockFree(18, 2));
  }
}

TEST(DiskCommands, UjAndUColonResetTheDos) {
  for (const char* command : {"UJ", "U:"}) {
    DosRig rig(filesDisk());
    rig.status();
    // A mark in drive RAM. It must be 0 afterwards, which shows that the command clears memory as
    // well as closing channels.
    rig.ram[0x0400] = 0x60;
    rig.open(8, "#");
    rig.command(command);
    EXPECT_EQ(rig.status(), "73,CBM DOS V2.6 1541,00,00") << command;
    EXPECT_TRUE(rig.talk(8).bytes.empty()) << command;
    EXPECT_EQ(rig.ram[0x0400], 0) << command;
  }
}

TEST(FileRead, NamedFileArrivesWithItsLastByteMarked) {
  d64::Builder b("READ", "RD");
  // 518 bytes make two full blocks and a third with 10. The EOI must come with the last of those
  // 10, not at the end of the sector.
  std::vector<uint8_t> content(254 * 2 + 10);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 3);
  b.addFile("PROG", 0x82, content);
  DosRig rig(b);
  // The same file by plain name, with a drive number, by pattern, and with type and mode.
  for (const char* name : {"PROG", "0:PROG", "P*", "PROG,P,R"}) {
    rig.open(2, name);
    EXPECT_EQ(rig.status(), "00, OK,00,00") << name;
    Talked t = rig.talk(2);
    EXPECT_TRUE(t.endedWithEoi) << name;
    EXPECT_EQ(t.bytes, content) << name;
    rig.close(2);
  }
  rig.open(2, "NOPE");
  EXPECT_EQ(rig.status(), "62, FILE NOT FOUND,00,00");
  // The failed open leaves the channel with nothing to send.
  EXPECT_TRUE(rig.talk(2).bytes.empty());
}

}  // namespace
}  // namespace dostest
