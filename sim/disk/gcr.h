// The 1541's group code: every 4 bits become 5, so that data never holds more than two 0 bits in
// a row (the read circuit takes its clock from the 1 bits) nor more than eight 1s (ten are a
// sync).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

uint8_t gcrCode(int nybble);  // 5-bit code of a nybble 0-15
int gcrNybble(uint8_t code);  // nybble of a 5-bit code, -1 for the 16 values that are no code
// 4 bytes -> 5 GCR bytes, most significant bit first.
void gcrEncodeGroup(const uint8_t in[4], uint8_t out[5]);
// 5 GCR bytes -> 4 bytes; false when any of the 8 codes is invalid (those nybbles read 0).
bool gcrDecodeGroup(const uint8_t in[5], uint8_t out[4]);
// Whole groups; a last, incomplete group of bytes is padded with 0.
std::vector<uint8_t> gcrEncode(std::span<const uint8_t> bytes);
// Decodes size / 5 groups into *bytes; false when any code was invalid.
bool gcrDecode(std::span<const uint8_t> gcr, std::vector<uint8_t>* bytes);

}  // namespace sim
