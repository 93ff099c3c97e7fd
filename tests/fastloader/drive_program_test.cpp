// The drive program: byte for byte its listing, and its memory map.
#include "drive/program/drive_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's listing, sixteen bytes a row from the address given.
const char* const kListing = R"(
$0400: 4C 0D 04 4C 87 04 12 00 01 01 00 00 00 AD 08 04
$0410: 8D 0A 04 AD 06 04 85 0C AD 07 04 85 0D A9 80 85
$0420: 03 A5 03 30 FC 20 91 04 AD 07 04 18 6D 09 04 CD
$0430: 0A 04 90 03 ED 0A 04 8D 07 04 CE 08 04 D0 D4 60
$0440: B9 00 06 A2 0A 8E 00 18 AA 29 0F 8D 00 18 0A 29
$0450: 0F 8D 00 18 8A 4A 4A 4A 4A 29 0F 8D 00 18 0A 29
$0460: 0F 8D 00 18 A9 00 8D 00 18 8A 49 00 8D 6B 04 49
$0470: 00 0A 90 02 49 1D 8D 70 04 49 00 4A 90 02 49 8E
$0480: 8D 7A 04 C8 D0 BA 60 A9 66 A0 00 99 00 06 C8 D0
$0490: FA 78 20 16 05 A9 04 2C 00 18 F0 FB 20 0B 05 2C
$04A0: 00 18 D0 FB A9 08 0D 00 1C 8D 00 1C 20 0B 05 AD
$04B0: 02 18 8D 0B 04 A0 FF 8C 02 18 AD 00 18 8D 0C 04
$04C0: A0 02 8C 00 18 A9 7A 8D 02 18 A9 00 8D 6B 04 8D
$04D0: 70 04 8D 7A 04 A8 20 40 04 A5 03 8D FF 06 A0 FF
$04E0: 20 40 04 AD 6B 04 8D FD 06 AD 70 04 8D FE 06 AD
$04F0: 7A 04 8D FF 06 A0 FD 20 40 04 AD 0C 04 8D 00 18
$0500: AD 0B 04 8D 02 18 20 16 05 58 60 48 AD 00 18 49
$0510: 02 8D 00 18 68 60 A9 F7 2D 00 1C 8D 00 1C 60)";

bool readListing(std::vector<int>& bytes, std::string& error) {
  std::istringstream in(kListing);
  std::string line;
  int expectedAddress = 0x0400;
  while (std::getline(in, line)) {
    unsigned address = 0;
    if (sscanf(line.c_str(), "$%x:", &address) != 1) continue;
    if (static_cast<int>(address) != expectedAddress) {
      error = "row for $" + std::to_string(address) + " out of order";
      return false;
    }
    std::istringstream row(line.substr(line.find(':') + 1));
    std::string hex;
    while (row >> hex) bytes.push_back(std::stoi(hex, nullptr, 16));
    expectedAddress += 16;
  }
  if (bytes.empty()) error = "no rows in the listing";
  return !bytes.empty();
}

TEST(DriveProgram, IsTheListingByteForByte) {
  std::vector<int> listing;
  std::string error;
  ASSERT_TRUE(readListing(listing, error)) << error;
  ASSERT_EQ(listing.size(), static_cast<size_t>(kDriveProgramSize));
  for (int i = 0; i < kDriveProgramSize; ++i) {
    EXPECT_EQ(DriveProgram[i], listing[i]) << "at $" << std::hex << (0x0400 + i);
  }
}

uint8_t at(unsigned address) {
  return DriveProgram[address - kDriveProgramAddress];
}
unsigned word(unsigned address) {
  return at(address) | (at(address + 1) << 8);
}

TEST(DriveProgram, EntriesJumpToTheirRoutines) {
  EXPECT_EQ(kReadEntry, 0x0400);
  EXPECT_EQ(kPatternEntry, 0x0403);
  EXPECT_EQ(at(0x0400), 0x4C);  // JMP
  EXPECT_EQ(word(0x0401), 0x040Du);
  EXPECT_EQ(at(0x0403), 0x4C);
  EXPECT_EQ(word(0x0404), 0x0487u);
  EXPECT_LE(kDriveProgramAddress + kDriveProgramSize, 0x0520) << "RAM $0400-$051F";
}

TEST(DriveProgram, ParameterBlockInitialValues) {
  EXPECT_EQ(kFastParameterBlock, 0x0406);
  const unsigned expected[] = {0x12, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_EQ(at(0x0406 + i), expected[i]) << "at $" << std::hex << (0x0406 + i);
  }
}

TEST(DriveProgram, RoutinesStartWhereTheCallsGo) {
  // readEntry's first instruction copies the sectors-to-read byte; the sector's send begins with
  // the handshake, which disables interrupts first; the send loop loads a buffer byte.
  EXPECT_EQ(at(0x040D), 0xAD);
  EXPECT_EQ(word(0x040E), 0x0408u);
  EXPECT_EQ(at(0x0491), 0x78);  // SEI
  EXPECT_EQ(at(0x0440), 0xB9);  // LDA $0600,Y
  EXPECT_EQ(word(0x0441), 0x0600u);
  EXPECT_EQ(at(0x0516), 0xA9);  // LDA #$F7: the LED off
  EXPECT_EQ(at(0x0517), 0xF7);
  // Every JSR and JMP inside the program goes to one of the routine starts.
  const unsigned starts[] = {0x040D, 0x0440, 0x0487, 0x0491, 0x050B, 0x0516};
  const unsigned calls[] = {0x0400, 0x0403, 0x0425, 0x0492, 0x049C,
                            0x04AC, 0x04D6, 0x04E0, 0x04F7, 0x0506};
  for (unsigned c : calls) {
    ASSERT_TRUE(at(c) == 0x20 || at(c) == 0x4C) << "no JSR or JMP at $" << std::hex << c;
    unsigned target = word(c + 1);
    bool known = false;
    for (unsigned s : starts) known = known || s == target;
    EXPECT_TRUE(known) << "call at $" << std::hex << c << " goes to $" << target;
  }
  // The three check bytes live in the operands of the send loop's EOR instructions.
  for (unsigned op : {0x046A, 0x046F, 0x0479}) EXPECT_EQ(at(op), 0x49) << std::hex << op;
  EXPECT_EQ(at(0x051E), 0x60);  // the last byte returns
}

}  // namespace
