// The disk command and the directory listing, against the scripted drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_device.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "link/link.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Takes the left side by value, so shared constants such as kLoadAddress stay unchanged when a
// stream is built from them.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One directory line: link word $0101, line number low byte first, text, zero.
std::vector<uint8_t> line(int number, const std::string& text) {
  // 660 is 0x0294 and goes out as 94 02. Only the low 16 bits are kept, so 0xFFFF becomes FF FF,
  // which the listing prints as -1.
  return std::vector<uint8_t>{0x01, 0x01, static_cast<uint8_t>(number & 0xFF),
                              static_cast<uint8_t>(number >> 8)} +
         bytes(text) + std::vector<uint8_t>{0x00};
}

const std::vector<uint8_t> kLoadAddress = {0x01, 0x04};
const std::vector<uint8_t> kEnd = {0x00, 0x00};
const std::string kRd01 = "Error: RD01 - Read timeout.\n";

// Runs one listing from a scripted stream on channel 0 and returns all that was printed. The key
// is queued before the call: as it is not ESC it does not stop the listing, and it answers the
// final prompt, so showDirectory must return it.
class Directory : public BusTest {
 protected:
  std::string list(const std::vector<uint8_t>& stream, const char* pattern = "") {
    drive.talkData[0] = stream;
    drive.received.clear();
    pc.output.clear();
    pc.keys.push_back('k');
    EXPECT_EQ(showDirectory(8, pattern), 'k');
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_EQ(ControlShadow, kReset);  // the bus is idle again
    return pc.output;
  }
};

// The heading is 13 characters and the prompt 14; tests below that cut the output apart rely on
// these lengths.
std::string framed(const std::string& listing) {
  return "\nDirectory:\n\n" + listing + "\n\nPress a key...";
}

TEST_F(Directory, StreamsArePrintedByTheLinkWordAndEoiRules) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    std::string printed;
  };
  // The two link bytes are multiplied and the product is taken as a signed 16-bit number; a line
  // follows only if it is positive. 0x00 * 0x01 is 0, and 0x81 * 0xFF is 32895, which wraps to
  // -32641, so both pairs are skipped and the next pair is tried. 0x02 * 0x80 is 256 and announces
  // a line.
  const Case cases[] = {
      {"a disk with one file",
       kLoadAddress + line(0, "\x12\"TEST DISK       \" 01 2A") +
           line(3, "   \"HELLO\"            PRG  ") + line(660, "BLOCKS FREE.             ") + kEnd,
       "0 \x12\"TEST DISK       \" 01 2A\n3    \"HELLO\"            PRG  \n"
       "660 BLOCKS FREE.             \n"},
      {"a link word with one zero byte announces no line",
       kLoadAddress + std::vector<uint8_t>{0x00, 0x01} + line(7, "X") + kEnd, "7 X\n"},
      {"a negative link product announces no line",
       kLoadAddress + std::vector<uint8_t>{0x81, 0xFF} + line(2, "Y") + kEnd, "2 Y\n"},
      {"a large positive link product announces a line",
       kLoadAddress + std::vector<uint8_t>{0x02, 0x80, 0x05, 0x00, 'Q', 0x00} + kEnd, "5 Q\n"},
      {"EOI on a text byte ends the listing after it",
       kLoadAddress + std::vector<uint8_t>{0x01, 0x01, 0x03, 0x00, 'A', 'B'}, "3 AB"},
      {"line numbers are signed 16-bit",
       kLoadAddress + line(0xFFFF, "M") + line(0x8000, "N") + line(32767, "P") + kEnd,
       "-1 M\n-32768 N\n32767 P\n"},
      {"text bytes are written unchanged", kLoadAddress + line(1, "\xA0\x12\xC1\x7F\x01") + kEnd,
       "1 \xA0\x12\xC1\x7F\x01\n"},
      {"an empty directory", kLoadAddress + kEnd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list(c.stream), framed(c.printed));
  }
}

// The listing stops at ESC, typed at any time, and after 154 lines (a full directory's 146 and a
// sector's 8 more); the drive is then told to stop talking and the channel is closed as at the
// end of its stream. A key other than ESC typed meanwhile answers the prompt.
TEST_F(Directory, AListingStopsAtEscAndAtItsLineBound) {
  std::vector<uint8_t> endless = kLoadAddress;
  std::string bound;
  // 200 lines without an end marker, so the bound of 154 is reached while the drive still has
  // data. The expected text therefore ends with line number 153.
  for (int i = 0; i < 200; ++i) {
    endless = endless + line(i, "F");
    if (i < 154) bound += std::to_string(i) + " F\n";
  }
  const std::string kDirectoryClosed = "[5F] [28] [E0] [3F]";
  const struct {
    const char* what;
    std::vector<int> keys;
    std::string printed;
  } cases[] = {
      {"the bound", {'k'}, bound + "\n\nListing stopped: more lines than a 1541 directory holds"},
      {"ESC", {27, 'k'}, "0 F\n\n\nListing stopped.\n"},
      {"ESC after another key", {'x', 27, 'k'}, "0 F\n\n\nListing stopped.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive.talkData[0] = endless;
    drive.received.clear();
    pc.output.clear();
    pc.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(showDirectory(8, ""), 'k');
    // Every queued key has been used. In the last case x was read before ESC and dropped, since
    // the prompt returned k.
    EXPECT_TRUE(pc.keys.empty());
    EXPECT_EQ(pc.output.substr(0, 13 + c.printed.size()), "\nDirectory:\n\n" + c.printed);
    EXPECT_EQ(pc.output.substr(pc.output.size() - 14), "Press a key...");
    const std::string bus = describe(drive.received);
    // Only the tail is compared: UNTALK, then LISTEN, close of channel 0 and UNLISTEN, which must
    // follow an early stop too.
    EXPECT_EQ(bus.substr(bus.size() - kDirectoryClosed.size()), kDirectoryClosed);
    EXPECT_EQ(ControlShadow, kReset);
    EXPECT_TRUE(pc.faults.empty());
  }
}

TEST_F(Directory, RequestsDollarOnChannelZeroAndClosesIt) {
  list(kLoadAddress + kEnd);
  EXPECT_EQ(describe(drive.received), "[28] [F0] 24/EOI [3F] [48] [60] [5F] [28] [E0] [3F]");
  // The pattern is appended to the dollar sign in the same name, so EOI moves to its last
  // character.
  list(kLoadAddress + kEnd, "A*");
  EXPECT_EQ(describe(drive.received), "[28] [F0] 24 41 2A/EOI [3F] [48] [60] [5F] [28] [E0] [3F]");
}

// A byte that never arrived is not data: a timeout in a line's text ends the line there, one in
// a link word ends the listing; no number or character is made up for it.
TEST_F(Directory, TimeoutOnATextByteEndsTheLineAndTheListing) {
  drive.stopAfterBytes = 7;  // load address, link word, line number, 'A'
  EXPECT_EQ(list(kLoadAddress + line(5, "ABC") + kEnd), framed("5 A" + kRd01 + "\n"));
}

TEST_F(Directory, TimeoutOnALinkWordEndsTheListing) {
  // One byte more than above, the zero that ends the text, so the line is printed whole. Both
  // bytes of the next link word then time out, which gives two reports.
  drive.stopAfterBytes = 8;
  EXPECT_EQ(list(kLoadAddress + line(5, "A") + kEnd), framed("5 A\n" + kRd01 + kRd01));
}

TEST_F(Directory, DriveThatNeverTalksStillEndsTheListing) {
  drive.turnsAround = false;
  std::string out = list(kLoadAddress + kEnd);
  // Position 13 is right after the heading, so the report comes before anything else is listed.
  EXPECT_EQ(out.find("Error: RD04 - No turnaround.\n"), 13u);
  EXPECT_EQ(out.substr(out.size() - 16), "\n\nPress a key...");
}

class DiskCommand : public BusTest {
 protected:
  // The base set-up runs first, so that whatever it sends or prints is cleared too and the tests
  // see the command's own traffic.
  void SetUp() override {
    BusTest::SetUp();
    drive.received.clear();
    pc.output.clear();
  }
};

// Builds the text that describe gives for a run of data bytes: "I0" becomes "49 30/EOI". The text
// must not be empty, or EOI would stand without a byte.
std::string asData(const std::string& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    char one[8];
    // Without the cast a char above 0x7F could be sign-extended and print as eight digits instead
    // of two.
    snprintf(one, sizeof one, "%02X", static_cast<uint8_t>(text[i]));
    s += std::string(i ? " " : "") + one;
  }
  return s + "/EOI";
}

TEST_F(DiskCommand, TheTypedWordGoesOutAsTheNameOfChannel15) {
  // The mixed-case word must go out as typed, and 127 characters is the longest word accepted; the
  // next test uses 128.
  const std::string words[] = {"I0", "s0:Abc*", "V", std::string(127, 'N')};
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    drive.received.clear();
    pc.output.clear();
    pc.words.push_back(word);
    sendDiskCommand(8);
    EXPECT_EQ(pc.output, "\nDisk command: ");
    // The command travels as the name in the open of channel 15 (0xF0 + 15 = FF), not as data to
    // an open channel, and the channel is closed at once.
    EXPECT_EQ(describe(drive.received), "[28] [FF] " + asData(word) + " [3F] [28] [EF] [3F]");
  }
}

TEST_F(DiskCommand, AWordTooLongForTheBufferIsRefusedAndNothingIsSent) {
  pc.words.push_back("S0:" + std::string(125, 'X'));  // 128 characters
  sendDiskCommand(8);
  EXPECT_EQ(pc.output, "\nDisk command: Command too long !\n");
  EXPECT_TRUE(pc.control.empty());
  // A refused word is a typing matter, so it must not be recorded as a bus error.
  EXPECT_EQ(ErrorFlag, 0);
}

TEST_F(DiskCommand, InputThatEndsBeforeAWordSendsNothing) {
  // No word is queued, so the input ends at the prompt; the command returns without a message and
  // without a write to the control port.
  sendDiskCommand(8);
  EXPECT_EQ(pc.output, "\nDisk command: ");
  EXPECT_TRUE(pc.control.empty());
}

}  // namespace
