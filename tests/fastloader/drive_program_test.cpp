// The assembled drive program: where the PC expects its entries and parameters, and room for
// the DOS.
#include "fast/program/drive_program.h"

#include <gtest/gtest.h>

namespace {

uint8_t at(unsigned address) {
  return DriveProgram[address - kReadEntry];
}
unsigned word(unsigned address) {
  return at(address) | (at(address + 1) << 8);
}

bool inProgram(unsigned address) {
  return address >= kReadEntry && address < kReadEntry + kDriveProgramSize;
}

}  // namespace

// The entries are jumps into the program, a run reads its parameters where the DOS keeps the
// "M-E" that starts it (after the address, in its command buffer at $0200), and the program stays
// in buffers 1 and 2, clear of the job's buffer 3 and of the BAM the DOS keeps in buffer 4.
TEST(DriveProgram, EntriesParametersAndItsPlaceInRam) {
  EXPECT_EQ(kReadEntry, 0x0400);
  EXPECT_EQ(kPatternEntry, 0x0403);
  EXPECT_EQ(kParamTrack, 0x0205);
  EXPECT_EQ(kParamSector, kParamTrack + 1);
  EXPECT_EQ(kParamCount, kParamTrack + 2);
  EXPECT_EQ(kParamStep, kParamTrack + 3);
  for (unsigned entry : {kReadEntry, kPatternEntry, kPacedEntry}) {
    ASSERT_EQ(at(entry), 0x4C) << std::hex << entry;  // JMP
    EXPECT_TRUE(inProgram(word(entry + 1))) << std::hex << entry;
  }
  EXPECT_LE(kReadEntry + kDriveProgramSize, 0x0600);
}
