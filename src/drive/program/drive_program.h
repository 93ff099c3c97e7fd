// The 6502 program that runs in the drive's RAM from $0400 for the high-speed transfer.
#pragma once

#include <cstdint>

constexpr int kDriveProgramSize = 287;  // $0400-$051E
constexpr uint16_t kDriveProgramAddress = 0x0400;
constexpr uint16_t kReadEntry = 0x0400;
constexpr uint16_t kPatternEntry = 0x0403;
constexpr uint16_t kFastParameterBlock = 0x0406;

extern const uint8_t DriveProgram[kDriveProgramSize];
