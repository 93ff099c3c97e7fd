// The drive program: byte for byte the published listing, and its memory map.
#include "drive/program/drive_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's published listing, sixteen bytes a row from the address given.
const char* const kListing = R"(
$0400: 4C 11 04 4C 7C 04 12 00 01 01 00 00 4C 7C 04 00
$0410: 00 AD 08 04 8D 0A 04 AE 06 04 AC 07 04 A9 80 86
$0420: 0C 84 0D 85 03 A9 0F C5 03 90 FC 20 8F 04 20 B0
$0430: 04 A0 00 8C 0B 04 B9 00 06 20 CD 04 4D 0B 04 8D
$0440: 0B 04 C8 D0 F1 A5 03 20 CD 04 4D 0B 04 20 CD 04
$0450: 20 6B 04 AD 07 04 18 6D 09 04 CD 0A 04 90 03 ED
$0460: 0A 04 8D 07 04 CE 08 04 D0 AD 60 AD 10 04 8D 00
$0470: 18 AD 0F 04 8D 02 18 20 FE 04 58 60 20 8F 04 20
$0480: B0 04 A0 00 A9 66 20 CD 04 88 D0 FA 4C 6B 04 78
$0490: 20 FE 04 A9 04 2C 00 18 F0 FB 20 A5 04 2C 00 18
$04A0: D0 FB 20 F5 04 48 AD 00 18 49 02 8D 00 18 68 60
$04B0: 78 AD 02 18 8D 0F 04 A0 FF 8C 02 18 AD 00 18 8D
$04C0: 10 04 A0 02 8C 00 18 A9 7A 8D 02 18 60 A2 0A 8E
$04D0: 00 18 AA 29 0F 8D 00 18 0A 29 0F 8D 00 18 8A 4A
$04E0: 4A 4A 4A 29 0F 8D 00 18 0A 29 0F 8D 00 18 A9 00
$04F0: 8D 00 18 8A 60 A9 08 0D 00 1C 8D 00 1C 60 A9 F7
$0500: 2D 00 1C 8D 00 1C 60)";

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
  EXPECT_EQ(word(0x0401), 0x0411u);
  EXPECT_EQ(at(0x0403), 0x4C);
  EXPECT_EQ(word(0x0404), 0x047Cu);
}

TEST(DriveProgram, ParameterBlockInitialValues) {
  EXPECT_EQ(kFastParameterBlock, 0x0406);
  const unsigned expected[] = {0x12, 0x00, 0x01, 0x01, 0x00, 0x00, 0x4C, 0x7C, 0x04, 0x00, 0x00};
  for (unsigned i = 0; i < 11; ++i) {
    EXPECT_EQ(at(0x0406 + i), expected[i]) << "at $" << std::hex << (0x0406 + i);
  }
}

TEST(DriveProgram, RoutinesStartWhereTheCallsGo) {
  // readEntry's first instruction copies the sectors-to-read byte; the handshake and the port
  // setup disable interrupts first; the send routine loads the start state $0A.
  EXPECT_EQ(at(0x0411), 0xAD);
  EXPECT_EQ(word(0x0412), 0x0408u);
  EXPECT_EQ(at(0x048F), 0x78);  // SEI
  EXPECT_EQ(at(0x04B0), 0x78);
  EXPECT_EQ(at(0x04CD), 0xA2);
  EXPECT_EQ(at(0x04CE), 0x0A);
  EXPECT_EQ(at(0x04F5), 0xA9);  // LDA #$08: LED bit
  EXPECT_EQ(at(0x04F6), 0x08);
  EXPECT_EQ(at(0x04FE), 0xA9);  // LDA #$F7
  EXPECT_EQ(at(0x04FF), 0xF7);
  // Every JSR and JMP inside the program goes to one of the routine starts.
  const unsigned starts[] = {0x0411, 0x046B, 0x047C, 0x048F, 0x04A5,
                             0x04B0, 0x04CD, 0x04F5, 0x04FE};
  const unsigned calls[] = {0x042B, 0x042E, 0x0439, 0x0447, 0x044D, 0x0450, 0x0477,
                            0x047C, 0x047F, 0x0486, 0x048C, 0x0490, 0x049A, 0x04A2};
  for (unsigned c : calls) {
    ASSERT_TRUE(at(c) == 0x20 || at(c) == 0x4C) << "no JSR or JMP at $" << std::hex << c;
    unsigned target = word(c + 1);
    bool known = false;
    for (unsigned s : starts) known = known || s == target;
    EXPECT_TRUE(known) << "call at $" << std::hex << c << " goes to $" << target;
  }
  EXPECT_EQ(at(0x0506), 0x60);  // the last byte returns
}

}  // namespace
