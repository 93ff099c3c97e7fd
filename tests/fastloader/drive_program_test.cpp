// The drive program: byte for byte the published listing, and its memory map.
#include "drive/program/drive_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The listing's rows "| $0400 | 4C 11 04 ... |" below the heading of the complete contents.
bool readListing(std::vector<int>& bytes, std::string& error) {
  const std::string path = std::string(RIVLANE_SHARED_DIR) + "/spec.md";
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  bool inTable = false;
  int expectedAddress = 0x0400;
  while (std::getline(in, line)) {
    if (line.rfind("Complete contents of `DriveProgram`", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    unsigned address = 0;
    if (sscanf(line.c_str(), "| $%x |", &address) != 1) {
      if (!bytes.empty()) break;  // the end of the table
      continue;
    }
    if (static_cast<int>(address) != expectedAddress) {
      error = "row for $" + std::to_string(address) + " out of order";
      return false;
    }
    std::istringstream row(line.substr(line.find('|', 1) + 1));
    std::string hex;
    while (row >> hex && hex != "|") bytes.push_back(std::stoi(hex, nullptr, 16));
    expectedAddress += 16;
  }
  if (bytes.empty()) error = "no listing found in " + path;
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
