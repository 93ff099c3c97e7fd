// [D] and [C] against the simulated drive, with disks built apart from the drive's code. The
// expected listings are composed here from the 1541's documented line layout.
#include <gtest/gtest.h>

#include <string>

#include "d64build/d64builder.h"
#include "fake_platform.h"
#include "sim_run.h"
#include "test_drive.h"

namespace {

const char* const kTypeNames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};

std::string padded(const std::string& s, size_t n) {
  return s + std::string(n - s.size(), ' ');
}

// The header line as the transcript shows it: "0 ", reverse on (byte $12, shown as the screen
// shows it: ↕), the quoted name padded to 16, id and DOS type.
std::string headerLine(const std::string& name, const std::string& id) {
  return "0 ↕\"" + padded(name, 16) + "\" " + id + " 2A\n";
}

// A file line: the count, then 27 bytes laid out from the right: the type name ends at column
// 24, 23 or 22 for 1, 2 or 3 digits, '<' after it for a locked file, '*' before it for an
// unclosed one, the quoted name 18 bytes before the '*' place.
std::string fileLine(int blocks, const std::string& name, uint8_t type) {
  std::string text(27, ' ');
  int typeEnd = blocks < 10 ? 24 : blocks < 100 ? 23 : 22;
  int star = typeEnd - 3;
  text.replace(typeEnd - 2, 3, kTypeNames[type & 7]);
  if (type & d64::kLocked) text[typeEnd + 1] = '<';
  if (!(type & d64::kClosed)) text[star] = '*';
  int quote = star - 18;
  text[quote] = '"';
  text.replace(quote + 1, name.size(), name);
  text[quote + 1 + name.size()] = '"';
  return std::to_string(blocks) + " " + text + "\n";
}

std::string freeLine(int blocks) {
  return std::to_string(blocks) + " BLOCKS FREE.             \n";
}

std::string listingOf(const std::string& lines) {
  return "\nDirectory:\n\n" + lines + "\n\nPress a key...";
}

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

SimRun list(const d64::Builder& disk, const std::string& keys) {
  std::string reason;
  EXPECT_TRUE(disk.save("disk.d64", &reason)) << reason;
  return runSim({"--disk", "disk.d64", "--keys", keys});
}

// The transcript from the menu echo of the first action to the next menu.
std::string between(const std::string& out, const std::string& from, const std::string& to) {
  size_t a = out.find(from);
  if (a == std::string::npos) return "<" + from + " not found>";
  a += from.size();
  size_t b = out.find(to, a);
  return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

}  // namespace

TEST(Directory, ListsNamesCountsTypesAndFlagsInTheDrivesLayout) {
  TempDir dir;
  d64::Builder disk("GAMES DISK", "G7");
  ASSERT_TRUE(disk.addFile("LOADER", d64::kClosed | d64::kPrg, bytes(200, 1)));
  ASSERT_TRUE(disk.addFile("TEXT", d64::kClosed | d64::kSeq, bytes(254 * 12, 2)));
  ASSERT_TRUE(disk.addFile("BIG", d64::kClosed | d64::kLocked | d64::kPrg, bytes(254 * 105, 3)));
  ASSERT_TRUE(disk.addEntry(d64::Entry::named("OPEN FILE", d64::kUsr, 3)));  // unclosed
  d64::Entry deleted = d64::Entry::named("GONE", d64::kDel, 4);
  deleted.type = 0;  // a scratched entry: not listed
  ASSERT_TRUE(disk.addEntry(deleted));
  ASSERT_TRUE(disk.addEntry(d64::Entry::named("REL DATA", d64::kClosed | d64::kRel, 1)));
  ASSERT_TRUE(disk.addEntry(d64::Entry::named("SIXTEEN CHARS!!!", d64::kClosed | d64::kDel, 0)));
  SimRun run = list(disk, "D{CR}X");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string expected =
      headerLine("GAMES DISK", "G7") + fileLine(1, "LOADER", d64::kClosed | d64::kPrg) +
      fileLine(12, "TEXT", d64::kClosed | d64::kSeq) +
      fileLine(105, "BIG", d64::kClosed | d64::kLocked | d64::kPrg) +
      fileLine(3, "OPEN FILE", d64::kUsr) + fileLine(1, "REL DATA", d64::kClosed | d64::kRel) +
      fileLine(0, "SIXTEEN CHARS!!!", d64::kClosed | d64::kDel) + freeLine(disk.blocksFree());
  EXPECT_EQ(between(run.out, "Select function: D\n", "\nSelect function:"), listingOf(expected));
  EXPECT_EQ(run.out.find("Error:"), std::string::npos);
}

// A disk's bytes are shown as the screen shows them: a name that holds the terminal's
// set-the-title sequence (ESC ] 0 ; ... BEL) or bytes that make a C1 control in UTF-8 ($C2 $9B,
// CSI) reaches the transcript as glyphs, never as a sequence the terminal acts on.
TEST(Directory, ControlBytesOfTheDiskReachTheTranscriptAsTheirGlyphs) {
  TempDir dir;
  d64::Builder disk("\x1b]0;OWNED\x07", "T1");
  ASSERT_TRUE(disk.addFile("A\xC2\x9B", d64::kClosed | d64::kPrg, bytes(10, 1)));
  SimRun run = list(disk, "D{CR}X");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The bell is one of the four bytes the screen acts on: it rings, as it does on the screen.
  std::string expected = "0 ↕\"←]0;OWNED\a      \" T1 2A\n" +
                         fileLine(1, "A\xC2\x9B", d64::kClosed | d64::kPrg) +
                         freeLine(disk.blocksFree());
  expected.replace(expected.find("A\xC2\x9B"), 3, "A┬¢");
  EXPECT_EQ(between(run.out, "Select function: D\n", "\nSelect function:"), listingOf(expected));
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(Directory, AFullDirectoryOf144EntriesIsListedWhole) {
  TempDir dir;
  d64::Builder disk("FULL", "FF");
  EXPECT_EQ(disk.fillDirectory("F"), 144);
  SimRun run = list(disk, "D{CR}X");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string expected = headerLine("FULL", "FF");
  for (int i = 0; i < 144; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "F%03d", i);
    expected += fileLine(1, name, d64::kClosed | d64::kPrg);
  }
  expected += freeLine(disk.blocksFree());
  std::string listing = between(run.out, "Select function: D\n", "\nSelect function:");
  EXPECT_EQ(listing, listingOf(expected));
}

TEST(Directory, DiskCommandsChangeWhatTheNextListingShows) {
  TempDir dir;
  d64::Builder disk("WORK", "W1");
  ASSERT_TRUE(disk.addFile("ALPHA", d64::kClosed | d64::kPrg, bytes(300, 4)));
  ASSERT_TRUE(disk.addFile("BETA", d64::kClosed | d64::kSeq, bytes(100, 5)));
  ASSERT_TRUE(disk.addFile("GAMMA", d64::kClosed | d64::kPrg, bytes(100, 6)));
  const int freeBefore = disk.blocksFree();
  // Rename, scratch, initialize, list; then format and list again.
  SimRun run = list(disk,
                    "CR:OMEGA=ALPHA\nCS:BETA\nCI\nD{CR}"
                    "CN:FRESH,NW\nD{CR}X");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string afterCommands =
      headerLine("WORK", "W1") + fileLine(2, "OMEGA", d64::kClosed | d64::kPrg) +
      fileLine(1, "GAMMA", d64::kClosed | d64::kPrg) + freeLine(freeBefore + 1);
  std::string out = run.out;
  size_t firstD = out.find("Select function: D\n");
  ASSERT_NE(firstD, std::string::npos);
  EXPECT_EQ(between(out.substr(firstD), "Select function: D\n", "\nSelect function:"),
            listingOf(afterCommands));
  size_t secondD = out.find("Select function: D\n", firstD + 1);
  ASSERT_NE(secondD, std::string::npos);
  EXPECT_EQ(between(out.substr(secondD), "Select function: D\n", "\nSelect function:"),
            listingOf(headerLine("FRESH", "NW") + freeLine(664)));
  // The commands themselves print nothing but their prompt.
  EXPECT_NE(out.find("Select function: C\n\nDisk command: "), std::string::npos);
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
}

// V rebuilds the BAM from the files' chains: blocks marked in use that no file holds become
// free again, and an unclosed file is scratched.
TEST(Directory, ValidateFreesWhatNoFileHoldsAndDropsUnclosedFiles) {
  TempDir dir;
  d64::Builder disk("CHECK", "V1");
  ASSERT_TRUE(disk.addFile("KEEP", d64::kClosed | d64::kPrg, bytes(600, 8)));
  ASSERT_TRUE(disk.addFile("OPEN", d64::kSeq, bytes(300, 9)));  // unclosed
  const int freeWithBoth = disk.blocksFree();
  for (int s = 0; s < 10; ++s) disk.setAllocated(30, s, true);  // in use by nothing
  SimRun run = list(disk, "D{CR}CV\nD{CR}X");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string out = run.out;
  const size_t firstD = out.find("Select function: D\n");
  ASSERT_NE(firstD, std::string::npos);
  EXPECT_EQ(between(out.substr(firstD), "Select function: D\n", "\nSelect function:"),
            listingOf(headerLine("CHECK", "V1") + fileLine(3, "KEEP", d64::kClosed | d64::kPrg) +
                      fileLine(2, "OPEN", d64::kSeq) + freeLine(freeWithBoth - 10)));
  const size_t secondD = out.find("Select function: D\n", firstD + 1);
  ASSERT_NE(secondD, std::string::npos);
  EXPECT_EQ(between(out.substr(secondD), "Select function: D\n", "\nSelect function:"),
            listingOf(headerLine("CHECK", "V1") + fileLine(3, "KEEP", d64::kClosed | d64::kPrg) +
                      freeLine(freeWithBoth + 2)));
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
}

// The key after the listing may be an extended one (0 and its scan code, here PgUp's, which is
// the code of 'I'): it is one key, and starts no import.
TEST(Directory, AnExtendedKeyAfterTheListingIsOneKey) {
  TempDir dir;
  d64::Builder disk("KEYS", "K1");
  SimRun run = list(disk, "D{NUL}IX");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("Select function: I"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Select function: X"), std::string::npos);
}

TEST(Directory, WithoutADriveEveryByteReportsDeviceNotPresent) {
  TempDir dir;
  // "I" is an open of channel 15 with a one-character name (LISTEN, secondary, the name byte,
  // UNLISTEN) and a close (LISTEN, secondary, UNLISTEN): seven bytes, seven reports.
  SimRun run = runSim({"--no-drive", "--keys", "CI\nX"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string command = between(run.out, "Disk command: ", "\nSelect function:");
  std::string report = "Error: SD01 - Device not present.\n";
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += report;
  EXPECT_EQ(command, seven);
}

// [D] without a drive: the reports, and no line made of bytes that never arrived.
TEST(Directory, WithoutADriveNothingIsListed) {
  TempDir dir;
  SimRun run = runSim({"--no-drive", "--keys", "D{CR}X"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string listing = between(run.out, "\nDirectory:\n\n", "Press a key...");
  EXPECT_NE(listing.find("Error: SD01 - Device not present."), std::string::npos);
  std::string rest = listing;
  for (size_t at; (at = rest.find("Error: ")) != std::string::npos;) {
    rest.erase(at, rest.find('\n', at) - at + 1);
  }
  EXPECT_EQ(rest, "\n\n") << "only the reports: " << listing;
}

namespace {

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A directory whose chain of sectors loops. The drive's own DOS follows the links for ever, and
// the listing ends after a sector's entries beyond the most a directory holds (144 files, the
// header and the blocks-free line), with a note; the DOS model sees the loop itself and ends its
// stream there.
TEST(Directory, AChainThatLoopsEndsTheListingByItself) {
  constexpr int kLineBound = 144 + 2 + 8;
  const struct {
    const char* what;
    int files;
  } cases[] = {
      {"a sector linked to itself", 3},      // 18/1 -> 18/1
      {"two sectors linked in a ring", 10},  // 18/1 -> the next -> 18/1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    d64::Builder disk("LOOP", "LP");
    for (int i = 0; i < c.files; ++i) {
      ASSERT_TRUE(disk.addFile("FILE" + std::to_string(i), d64::kClosed | d64::kPrg, bytes(10, 1)));
    }
    const d64::Block last = disk.directoryChain().back();
    uint8_t* link = disk.sector(last.track, last.sector);
    link[0] = 18;
    link[1] = 1;
    std::string reason;
    ASSERT_TRUE(disk.save("disk.d64", &reason)) << reason;
    SimRun run = runSim({"--disk", "disk.d64", "--keys", "D{CR}X"}, 120);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string listing = between(run.out, "Directory:\n\n", "Press a key...");
    const int lines = countOf(listing, "\"") / 2;  // the header and the files, each quoted
    const bool noted = listing.find("Listing stopped: more lines than a 1541 directory holds") !=
                       std::string::npos;
    if (testingRomDrive()) {
      EXPECT_EQ(lines, kLineBound) << listing;
      EXPECT_TRUE(noted);
    } else {
      EXPECT_EQ(lines, 1 + c.files) << listing;
      EXPECT_FALSE(noted);
    }
    EXPECT_NE(run.out.find("Select function: X"), std::string::npos);
  }
}

// ESC in the middle of a listing ends it with a note, and the drive lists the whole directory
// at the next [D].
TEST(Directory, EscEndsAListingAndTheNextOneIsWhole) {
  TempDir dir;
  d64::Builder disk("FULL", "FF");
  ASSERT_EQ(disk.fillDirectory("F"), 144);
  std::string reason;
  ASSERT_TRUE(disk.save("disk.d64", &reason)) << reason;
  // The listing starts about 3 s after the start and takes about 13 s.
  SimRun run = runSim({"--disk", "disk.d64", "--keys", "D{@8}{ESC}{CR}D{CR}X"}, 120);
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string first = between(run.out, "Directory:\n\n", "Press a key...");
  const int listed = countOf(first, " PRG");
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, 144);
  EXPECT_NE(first.find("\n\nListing stopped.\n"), std::string::npos) << first;
  const size_t second = run.out.find("Directory:\n\n", run.out.find("Directory:") + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string whole = between(run.out.substr(second), "Directory:\n\n", "Press a key...");
  EXPECT_EQ(countOf(whole, " PRG"), 144);
  EXPECT_EQ(whole.find("Listing stopped"), std::string::npos);
  EXPECT_EQ(run.out.find("Error:"), std::string::npos);
}
