// The block read: its command texts, its bus sequence, and which reads are good.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bus_device.h"
#include "drive/drive.h"
#include "fast/fast.h"
#include "link/link.h"

namespace {

// The blank is expected even after an empty text, and INT_MIN is included because its magnitude
// does not fit in an int.
TEST(AppendNumber, AppendsABlankAndTheDecimalDigits) {
  struct Case {
    const char* text;
    int number;
    const char* result;
  };
  const Case cases[] = {
      {"U1: 8 0", 18, "U1: 8 0 18"},
      {"", 0, " 0"},
      {"X", -5, "X -5"},
      {"U1: 8 0 1", 7, "U1: 8 0 1 7"},
      {"", INT_MIN, " -2147483648"},
      {"A", 100, "A 100"},
  };
  for (const Case& c : cases) {
    char text[64];
    strcpy(text, c.text);
    appendNumber(text, c.number);
    EXPECT_STREQ(text, c.result);
  }
}

std::vector<uint8_t> text(const std::string& s) {
  return {s.begin(), s.end()};
}

// Test bytes that give away a shift or a loss: 7 is odd, so the first 256 values all differ (3,
// 10, 17, ...). Byte 256 is 3 again, unlike the 0xEE fill of the buffer, so storing a 257th byte
// would show.
std::vector<uint8_t> sector(size_t n) {
  std::vector<uint8_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i * 7 + 3);
  return s;
}

// Spells a text the way describe() shows one transmission with EOI on its last byte: "B-P" gives
// "42 2D 50/EOI".
std::string asData(const std::string& t) {
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    char one[8];
    snprintf(one, sizeof one, "%02X", static_cast<uint8_t>(t[i]));
    s += std::string(i ? " " : "") + one;
  }
  return s + "/EOI";
}

const char* kBadSector = "Bad sector ! Image file may be corrupted.";

class BlockRead : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    drive.talkData[15] = text("00, OK,00,00\r");
    drive.talkData[8] = sector(256);
    memset(buffer, 0xEE, sizeof buffer);
  }
  // Larger than a sector, so that a store just past byte 255 lands inside the array, where the
  // fill value reveals it.
  uint8_t buffer[300];
};

TEST_F(BlockRead, SendsBlockPointerAndU1ThenAsksTheStatusThenTalksOnChannel8) {
  struct Case {
    int track, sector;
    const char* command;
  };
  const Case cases[] = {
      {18, 0, "U1: 8 0 18 0"}, {35, 16, "U1: 8 0 35 16"}, {1, 20, "U1: 8 0 1 20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    drive.received.clear();
    EXPECT_EQ(readBlock(8, c.track, c.sector, buffer), 1);
    EXPECT_STREQ(CommandText, c.command);
    // The drive logs what it takes as listener, so the two talks appear as command bytes alone: 48
    // 6F asks device 8 for channel 15, the status, and 48 68 for channel 8, the data.
    EXPECT_EQ(describe(drive.received), "[28] [6F] " + asData("B-P 8 0") + " [3F] [28] [6F] " +
                                            asData(c.command) +
                                            " [3F] [48] [6F] [5F] [48] [68] [5F]");
  }
  EXPECT_EQ(pc.output, "");
  EXPECT_TRUE(pc.tones.empty());
  EXPECT_TRUE(pc.faults.empty());
  EXPECT_EQ(ControlShadow, kReset);
}

TEST_F(BlockRead, GoodOnlyWhen256BytesArriveWithoutErrorAndTheDriveReadTheSector) {
  struct Case {
    const char* name;
    size_t sent;  // bytes the drive has on channel 8
    const char* status;
    int stopAfter;  // the drive stops talking after this many bytes
    int result;
    uint16_t errorFlag;
    size_t stored;  // bytes of the sector found in the buffer
  };
  // EOI on byte 100 ends the short block without a timeout, so the read fails while ErrorFlag
  // stays 0. An empty status, or a talker that stops without EOI, sets the flag. The stop after 50
  // bytes counts afresh for each talk, so the 13-byte status still arrives whole.
  const Case cases[] = {
      {"a whole sector", 256, "00, OK,00,00\r", -1, 1, 0, 256},
      {"a drive that goes on talking is not read further", 300, "00, OK,00,00\r", -1, 1, 0, 256},
      {"a short block", 100, "00, OK,00,00\r", -1, 0, 0, 100},
      {"a sector the drive could not read", 256, "20,READ ERROR,18,00\r", -1, 0, 0, 256},
      {"a status cut after one digit", 256, "0", -1, 0, 0, 256},
      {"a drive that gives no status", 256, "", -1, 0, 1, 256},
      {"a receive timeout", 256, "00, OK,00,00\r", 50, 0, 1, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive.talkData[8] = sector(c.sent);
    drive.talkData[15] = text(c.status);
    drive.stopAfterBytes = c.stopAfter;
    memset(buffer, 0xEE, sizeof buffer);
    pc.tones.clear();
    pc.output.clear();
    pc.cursorMoves.clear();

    EXPECT_EQ(readBlock(8, 18, 0, buffer), c.result);
    EXPECT_EQ(ErrorFlag, c.errorFlag);
    std::vector<uint8_t> expected = sector(c.sent);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.stored),
              std::vector<uint8_t>(expected.begin(), expected.begin() + c.stored));
    // After the timeout the failed byte has been stored as well, at buffer[50]; the short block
    // ended by EOI is not checked for one.
    if (c.stored < 256 && c.errorFlag) {
      EXPECT_EQ(buffer[c.stored], 0xFF);  // the low byte of the -1
    }
    EXPECT_EQ(buffer[256], 0xEE);  // never more than 256 bytes
    if (c.result == 1) {
      EXPECT_TRUE(pc.tones.empty());
      EXPECT_EQ(pc.output.find(kBadSector), std::string::npos);
    } else {
      ASSERT_EQ(pc.tones.size(), 2u);
      EXPECT_EQ(pc.tones[0].hz, 2000u);
      EXPECT_EQ(pc.tones[1].hz, 0u);
      EXPECT_GE(pc.tones[1].atNs - pc.tones[0].atNs, 30000000u);
      EXPECT_NE(pc.output.find(kBadSector), std::string::npos);
      ASSERT_FALSE(pc.cursorMoves.empty());
      EXPECT_EQ(pc.cursorMoves[0], (std::pair<int, int>{1, 2}));
      // The untalk follows the tone.
      EXPECT_GT(pc.control.back().atNs, pc.tones[1].atNs);
    }
    EXPECT_TRUE(pc.faults.empty());
    EXPECT_EQ(ControlShadow, kReset);
  }
}

// The empty status makes the first read time out. The test does not reset the flag in between, so
// the second read succeeds only if readBlock drops the old error itself.
TEST_F(BlockRead, EveryReadStartsWithErrorFlagClear) {
  drive.talkData[15] = {};
  EXPECT_EQ(readBlock(8, 18, 0, buffer), 0);
  EXPECT_EQ(ErrorFlag, 1);
  drive.talkData[15] = text("00, OK,00,00\r");
  EXPECT_EQ(readBlock(8, 18, 1, buffer), 1);
  EXPECT_EQ(ErrorFlag, 0);
}

}  // namespace
