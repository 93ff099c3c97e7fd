// The "$" directory stream, byte for byte, for disks made by the independent D64 builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_names.h"
#include "dos_rig.h"

namespace dostest {
namespace {

// Builds one listing line as it travels: the link bytes $01 $01, the number low byte first, the
// text and a closing 0, so text plus 5 bytes. 664 is $0298 and goes out as $98 $02.
std::vector<uint8_t> lineBytes(uint16_t number, const std::string& text) {
  std::vector<uint8_t> out = {0x01, 0x01, static_cast<uint8_t>(number & 0xFF),
                              static_cast<uint8_t>(number >> 8)};
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
  return out;
}

// Padded with blanks to 25 characters; the byte counts of the stream depend on this length.
const std::string kBlocksFree = "BLOCKS FREE.             ";

TEST(DirectoryStream, EmptyDiskByteForByte) {
  d64::Builder b("TEST DISK", "AB");
  DosRig rig(b);
  // The load address $0401, low byte first, comes before the first line.
  std::vector<uint8_t> expected = {0x01, 0x04};
  for (uint8_t v : lineBytes(0, "\x12\"TEST DISK       \" AB 2A")) expected.push_back(v);
  // 664 is the 683 sectors of a 35-track disk less the 19 of track 18.
  for (uint8_t v : lineBytes(664, kBlocksFree)) expected.push_back(v);
  // Two zero bytes stand where the next line's link would be and end the program.
  expected.push_back(0);
  expected.push_back(0);
  EXPECT_EQ(rig.directory(), expected);
  EXPECT_EQ(rig.status(), "00, OK,00,00");
}

// Reads the stream byte by byte through talkPeek and talkNext. One mark in all, seen at the final
// count, shows that the last flag comes with the final byte and on none before it.
TEST(DirectoryStream, OnlyTheLastByteIsMarkedLast) {
  d64::Builder b("X", "01");
  b.addEntry(d64::Entry::named("ONE", 0x82, 1));
  DosRig rig(b);
  rig.open(0, "$");
  rig.dos.talk(0x60);
  size_t count = 0, lastAt = 0, marks = 0;
  uint8_t value = 0, peekAgain = 0;
  bool last = false, lastAgain = false;
  while (rig.dos.talkPeek(value, last)) {
    ASSERT_TRUE(rig.dos.talkPeek(peekAgain, lastAgain));  // a peek takes nothing
    EXPECT_EQ(peekAgain, value);
    rig.dos.talkNext();
    ++count;
    if (last) {
      ++marks;
      lastAt = count;
    }
    // Ends the test if the stream never does; the whole listing is 96 bytes.
    ASSERT_LT(count, 1000u);
  }
  rig.dos.untalk();
  EXPECT_EQ(marks, 1u);
  EXPECT_EQ(lastAt, count);
  EXPECT_EQ(count, 2u + 30 + 32 + 30 + 2);  // address, header, file, blocks free, end
}

struct FileLineCase {
  const char* what;
  std::vector<uint8_t> name;
  uint8_t type;
  uint16_t blocks;
  std::string text;  // the 27 text bytes of the line
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileLineCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FileLineCase& c, std::ostream* os) {
  *os << c.what;
}

std::vector<uint8_t> name(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

class FileLine : public ::testing::TestWithParam<FileLineCase> {};

// Puts a single entry on a disk and compares its whole line. Blanks before the name make up for
// the digits of the block count: three for 1, two for 10, one for 100, and still one for 1000.
TEST_P(FileLine, LaidOutFromTheRight) {
  const FileLineCase& c = GetParam();
  // Catches a miscounted expectation in the table before it can look like a fault of the listing.
  ASSERT_EQ(c.text.size(), 27u) << "bad expectation";
  d64::Builder b("LINES", "LN");
  d64::Entry e;
  e.type = c.type;
  e.name = c.name;
  // The count is shown as the entry states it: the 1000-block case claims more than the 664 blocks
  // of the disk.
  e.blocks = c.blocks;
  e.first = {17, 0};
  b.addEntry(e);
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  // The header, the entry and the blocks-free line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], (Line{c.blocks, c.text}));
}

// In the type byte, a clear bit 7 gives the "*" of an unclosed file and bit 6 the "<" of a locked
// one; $B2 still lists as PRG, so bits 4 and 5 change nothing. The first $A0 or quote in a name
// becomes the closing quote, and what follows it is shown without bit 7: $C1 $C2 become "AB", a
// further $A0 a blank. Before that quote, $C1 stays as it is. The last expectation is split after
// \xC1 because the B would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileLine,
    ::testing::Values(
        FileLineCase{"one digit", name("HELLO"), 0x82, 1, "   \"HELLO\"            PRG  "},
        FileLineCase{"zero blocks", name("GONE"), 0x80, 0, "   \"GONE\"             DEL  "},
        FileLineCase{"nine", name("NINE"), 0x82, 9, "   \"NINE\"             PRG  "},
        FileLineCase{"two digits", name("HELLO"), 0x82, 10, "  \"HELLO\"            PRG   "},
        FileLineCase{"three digits", name("HELLO"), 0x82, 100, " \"HELLO\"            PRG    "},
        FileLineCase{"high byte", name("BIG"), 0x82, 256, " \"BIG\"              PRG    "},
        FileLineCase{"four digits", name("DATA"), 0x83, 1000, " \"DATA\"             USR    "},
        FileLineCase{"locked", name("HELLO"), 0xC2, 1, "   \"HELLO\"            PRG< "},
        FileLineCase{"unclosed", name("HELLO"), 0x02, 1, "   \"HELLO\"           *PRG  "},
        FileLineCase{"unclosed locked", name("HELLO"), 0x42, 99, "  \"HELLO\"           *PRG<  "},
        FileLineCase{"sixteen", name("ABCDEFGHIJKLMNOP"), 0x81, 5, "   \"ABCDEFGHIJKLMNOP\" SEQ  "},
        FileLineCase{"rel", name("RECORDS"), 0x84, 2, "   \"RECORDS\"          REL  "},
        FileLineCase{"unknown type", name("ODD"), 0x85, 1, "   \"ODD\"              ???  "},
        FileLineCase{"spare type bits", name("X"), 0xB2, 1, "   \"X\"                PRG  "},
        FileLineCase{"text after the padding",
                     {'G', 'A', 'M', 'E', 0xA0, ',', '8', ',', '1'},
                     0x82,
                     1,
                     "   \"GAME\",8,1         PRG  "},
        FileLineCase{"quote in the name", name("AB\"CD"), 0x82, 1, "   \"AB\"CD             PRG  "},
        FileLineCase{"shifted bytes after the quote",
                     {'A', 0xA0, 0xC1, 0xC2},
                     0x82,
                     1,
                     "   \"A\"AB              PRG  "},
        FileLineCase{"shifted bytes in the name",
                     {0xC1, 'B'},
                     0x82,
                     1,
                     "   \"\xC1"
                     "B\"               PRG  "}),
    [](const ::testing::TestParamInfo<FileLineCase>& info) { return caseName(info.param.what); });

// A $A0 among the first four bytes of the field shows as a blank, but in the fifth as "1": A, B,
// $A0, 2, $A0 gives "AB 21".
TEST(DirectoryStream, HeaderTurnsPaddingIntoBlanksAndALastPadIntoOne) {
  struct Case {
    std::vector<uint8_t> idField;  // BAM $A2-$A6
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{0xA0, 0xA0, 0xA0, 0xA0, 0xA0}, "    1"},
      {{'A', 'B', 0xA0, '2', 0xA0}, "AB 21"},
      {{'X', 'Y', '-', '4', 'A'}, "XY-4A"},
  };
  for (const Case& c : cases) {
    d64::Builder b("", "");
    // Overwrites the builder's own ID field, so the pads stand exactly where the case wants them.
    std::copy(c.idField.begin(), c.idField.end(), b.bam() + 0xA2);
    DosRig rig(b);
    const std::vector<Line> lines = rig.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], (Line{0, "\x12\"                \" " + c.shown}));
  }
}

// Type $00 marks a deleted entry and gives no line, unlike $80, which is listed as DEL.
TEST(DirectoryStream, DeletedEntriesAreSkipped) {
  d64::Builder b("D", "ID");
  b.addEntry(d64::Entry::named("ONE", 0x82, 1));
  b.addEntry(d64::Entry::named("GONE", 0x00, 7));
  b.addEntry(d64::Entry::named("TWO", 0x81, 2));
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text.substr(0, 10), "   \"ONE\"  ");
  EXPECT_EQ(lines[2].text.substr(0, 10), "   \"TWO\"  ");
  EXPECT_EQ(lines[2].number, 2);
  // The entries claim blocks but allocate none in the BAM, so all 664 remain free.
  EXPECT_EQ(lines[3], (Line{664, kBlocksFree}));
}

// The largest directory track 18 holds: 18 sectors of 8 entries, each with a line between the
// header and the blocks-free line, 146 in all.
TEST(DirectoryStream, FullDirectoryOf144Entries) {
  d64::Builder b("FULL", "FU");
  ASSERT_EQ(b.fillDirectory("F"), 144);
  ASSERT_EQ(b.directoryChain().size(), 18u);
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  ASSERT_EQ(lines.size(), 146u);
  for (int i = 0; i < 144; ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "   \"F%03d\"             PRG  ", i);
    EXPECT_EQ(lines[1 + i], (Line{1, expected}));
  }
  EXPECT_EQ(lines.back(), (Line{664, kBlocksFree}));
}

// A directory with entries in three chained sectors (18/1, 18/4, 18/7) whose links a test
// then bends.
class HostileDirectory : public ::testing::Test {
 protected:
  // At 8 entries a sector, E0-E7 lie in 18/1, E8-E15 in 18/4 and E16-E19 in 18/7. The counts the
  // tests expect (8, 16, 20) follow from this split.
  void SetUp() override {
    for (int i = 0; i < 20; ++i) b.addEntry(d64::Entry::named("E" + std::to_string(i), 0x82, 1));
    ASSERT_EQ(b.directoryChain().size(), 3u);
  }
  // The first two bytes of a directory sector name the track and sector of the next one.
  void link(int sector, uint8_t toTrack, uint8_t toSector) {
    b.sector(18, sector)[0] = toTrack;
    b.sector(18, sector)[1] = toSector;
  }
  // The names listed, in order.
  std::vector<std::string> listed() {
    // A new rig for each call, so that a test can bend a link and list again.
    DosRig rig(b);
    std::vector<Line> lines = rig.lines();
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), (Line{664, kBlocksFree}));
    std::vector<std::string> names;
    // Leaves out the header and the blocks-free line. The name lies between the first two quotes:
    // for E12 they are at 3 and 7, which gives 3 characters.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& t = lines[i].text;
      const size_t q = t.find('"');
      names.push_back(t.substr(q + 1, t.find('"', q + 1) - q - 1));
    }
    return names;
  }
  std::vector<std::string> first(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("E" + std::to_string(i));
    return names;
  }
  d64::Builder b{"HOSTILE", "HO"};
};

// The limit of 18 sectors alone would let these three go round six times and list 120 names; the
// listing has to stop at the first sector it meets again.
TEST_F(HostileDirectory, LoopBackToTheFirstSectorEndsTheListing) {
  link(7, 18, 1);
  EXPECT_EQ(listed(), first(20));
}

// The sector's 8 names appear once, not 144 times as the limit of 18 sectors alone would allow.
TEST_F(HostileDirectory, SectorLinkedToItself) {
  link(1, 18, 1);
  EXPECT_EQ(listed(), first(8));
}

TEST_F(HostileDirectory, LinksOffTheDiskEndTheListing) {
  // Track 18 ends at sector 18, so 18/19 is the first sector off it, and 36 is the first track off
  // the disk.
  for (auto [track, sector] :
       std::vector<std::pair<uint8_t, uint8_t>>{{18, 19}, {36, 0}, {40, 3}, {255, 255}}) {
    link(4, track, sector);
    EXPECT_EQ(listed(), first(16)) << int(track) << "/" << int(sector);
  }
}

// Track 0 ends the chain whatever the second byte holds; neither 0 nor $20 there shortens the last
// sector's four entries.
TEST_F(HostileDirectory, OddEndLinkStillListsTheLastSector) {
  link(7, 0, 0);
  EXPECT_EQ(listed(), first(20));
  link(7, 0, 0x20);
  EXPECT_EQ(listed(), first(20));
}

TEST(DirectoryStream, ChainLongerThan18SectorsIsCut) {
  // 18/1 and then 24 sectors of track 19, one entry each, all linked.
  d64::Builder b("LONG", "LG");
  b.addEntry(d64::Entry::named("D00", 0x82, 1));
  uint8_t* previous = b.sector(18, 1);
  for (int i = 0; i < 24; ++i) {
    // Track 19 has 19 sectors, 0 to 18, so the last five sectors of the chain go to 20/0-20/4.
    const int track = i < 19 ? 19 : 20;
    const int sector = i < 19 ? i : i - 19;
    previous[0] = static_cast<uint8_t>(track);
    previous[1] = static_cast<uint8_t>(sector);
    uint8_t* s = b.sector(track, sector);
    // Zeroes make the other seven entries of the sector deleted ones, so each sector adds exactly
    // one line.
    std::fill(s, s + 256, 0);
    // With track 0 before it this is an end link; the next round overwrites it, and only the last
    // sector keeps it.
    s[1] = 0xFF;
    s[2] = 0x82;
    const std::string n = "D" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    std::fill(s + 5, s + 21, 0xA0);
    std::copy(n.begin(), n.end(), s + 5);
    s[30] = 1;
    previous = s;
  }
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  ASSERT_EQ(lines.size(), 18u + 2);
  EXPECT_NE(lines[18].text.find("\"D17\""), std::string::npos);
}

TEST(DirectoryStream, PatternsAndTypeFilter) {
  d64::Builder b("PAT", "PT");
  b.addEntry(d64::Entry::named("APPLE", 0x82, 1));
  b.addEntry(d64::Entry::named("AVOCADO", 0x81, 1));
  b.addEntry(d64::Entry::named("BANANA", 0x82, 1));
  b.addEntry(d64::Entry::named("AP", 0x82, 1));
  struct Case {
    const char* request;
    std::vector<std::string> names;
  };
  // "*" takes the rest of a name and "?" one character, a comma separates alternatives, and "="
  // filters by type: "A*=P" drops AVOCADO, a SEQ file. A pattern without wildcards must match the
  // whole name, so "AP" leaves out APPLE.
  const std::vector<Case> cases = {
      {"$", {"APPLE", "AVOCADO", "BANANA", "AP"}},
      {"$0", {"APPLE", "AVOCADO", "BANANA", "AP"}},
      {"$0:A*", {"APPLE", "AVOCADO", "AP"}},
      {"$:?ANANA", {"BANANA"}},
      {"$:AP", {"AP"}},
      {"$:APPLE,BANANA", {"APPLE", "BANANA"}},
      {"$:*=S", {"AVOCADO"}},
      {"$:A*=P", {"APPLE", "AP"}},
      {"$:NONE", {}},
  };
  for (const Case& c : cases) {
    DosRig rig(b);
    std::vector<Line> lines = rig.lines(c.request);
    ASSERT_GE(lines.size(), 2u) << c.request;
    // The header and the blocks-free line come with every request, even when no name matches.
    EXPECT_EQ(lines.front().number, 0) << c.request;
    EXPECT_EQ(lines.back(), (Line{664, kBlocksFree})) << c.request;
    std::vector<std::string> names;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
      const std::string& t = lines[i].text;
      const size_t q = t.find('"');
      names.push_back(t.substr(q + 1, t.find('"', q + 1) - q - 1));
    }
    EXPECT_EQ(names, c.names) << c.request;
  }
}

TEST(DirectoryStream, BlocksFreeComesFromTheBamCountsWithoutTrack18) {
  d64::Builder b("FREE", "FR");
  // A sector carries 254 data bytes after its link, so this file fills exactly 30 blocks.
  ASSERT_TRUE(b.addFile("DATA", 0x82, std::vector<uint8_t>(254 * 30, 0x11)));
  // A track's BAM entry starts at 4 times its number, with the count of free sectors first.
  b.bam()[4 * 18] = 200;  // track 18's count is never shown
  b.bam()[4 * 35] = 3;    // other counts are taken as they stand
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].number, 30);
  // Track 35's 17 free sectors are replaced by the 3 written above: 620 blocks. The 200 of track
  // 18 would show at once if it were added.
  EXPECT_EQ(lines[2].number, 664 - 30 - 17 + 3);
}

// Opening "$" costs the drive's initialization (motor spin-up, the seek and the BAM) and the
// read of the first directory sector; every further sector is read when the talk comes to its
// lines, and holds that byte back by the read's time.
TEST(DirectoryStream, TheDirectorySectorsAreReadAsTheListingComesToThem) {
  d64::Builder small("S", "S1");
  d64::Builder full("F", "F1");
  full.fillDirectory();
  DosRig a(small), c(full);
  const sim::DosWork wa = a.open(0, "$");
  const sim::DosWork wc = c.open(0, "$");
  const Nanos rev = sim::DiskController::revolution(18);
  // The same bounds hold for both disks: opening reads one directory sector, whether the chain has
  // one or 18.
  for (const Nanos took : {wa.busyUntil - a.started, wc.busyUntil - c.started}) {
    EXPECT_GT(took, 900 * sim::kMilli);            // the motor's spin-up
    EXPECT_LT(took, 900 * sim::kMilli + 5 * rev);  // seek, BAM, one sector
  }
  c.dos.talk(0x60);
  Nanos now = c.now;
  int reads = 0;
  for (int bytes = 0;; ++bytes) {
    const Nanos ready = c.dos.talkReady(now);
    // A ready time later than the moment of asking means that this byte waited for a sector read.
    if (ready > now) {
      ++reads;
      EXPECT_GT(ready - now, 25 * sim::kMilli) << bytes;  // at least the decode
      // The wait for a read window, up to a revolution and a half, and then the decode.
      EXPECT_LT(ready - now, 3 * rev / 2 + 30 * sim::kMilli) << bytes;
    }
    uint8_t value = 0;
    bool last = false;
    ASSERT_TRUE(c.dos.talkPeek(value, last));
    c.dos.talkNext();
    now = ready + 2 * sim::kMilli;
    if (last) break;
  }
  // The full directory has 18 sectors, and the first was already read by the open.
  EXPECT_EQ(reads, 17);
}

// A BAM sector without its syncs is not found (20); a directory track with no sync at all
// times out on its first sync (21).
TEST(DirectoryStream, UnreadableBamGivesNoListing) {
  for (bool wholeTrack : {false, true}) {
    d64::Builder b("BAD", "BD");
    // Either the BAM sector 18/0 alone or all 19 sectors of track 18.
    for (int s = 0; s < (wholeTrack ? 19 : 1); ++s) b.setErrorCode(18, s, 0x03);
    DosRig rig(b);
    rig.open(0, "$");
    EXPECT_TRUE(rig.talk(0).bytes.empty());
    EXPECT_EQ(rig.status(), wholeTrack ? "21,READ ERROR,18,00" : "20,READ ERROR,18,00");
  }
}

TEST(DirectoryStream, UnreadableDirectorySectorEndsTheListingThere) {
  d64::Builder b("BAD", "BD");
  for (int i = 0; i < 12; ++i) b.addEntry(d64::Entry::named("E" + std::to_string(i), 0x82, 1));
  // 18/4 holds the last four of the twelve entries. DiskController::deliver copies a sector's data
  // even with result $05, yet the listing must not show these entries.
  b.setErrorCode(18, 4, 0x05);
  DosRig rig(b);
  const std::vector<Line> lines = rig.lines();
  EXPECT_EQ(lines.size(), 8u + 2);
  // The listing is still closed properly after the failed read; the error shows only in the
  // status.
  EXPECT_EQ(lines.back(), (Line{664, kBlocksFree}));
  EXPECT_EQ(rig.status(), "23,READ ERROR,18,04");
}

}  // namespace
}  // namespace dostest
