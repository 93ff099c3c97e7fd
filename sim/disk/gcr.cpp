/*
 * Converts between bytes and GCR through one code table, whose inverse is built from it at compile
 * time so the two cannot disagree. The buffer functions work group by group on the 4-byte and
 * 5-byte conversions.
 */
#include "sim/disk/gcr.h"

#include <algorithm>
#include <array>

namespace sim {

namespace {

constexpr std::array<uint8_t, 16> kCodes = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                            0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

constexpr std::array<int8_t, 32> nybbleTable() {
  std::array<int8_t, 32> table{};
  // Entries no code fills keep -1, which the decoder tests for.
  table.fill(-1);
  for (int n = 0; n < 16; ++n) table[kCodes[n]] = static_cast<int8_t>(n);
  return table;
}
constexpr std::array<int8_t, 32> kNybbles = nybbleTable();

}  // namespace

uint8_t gcrCode(int nybble) {
  return kCodes[nybble & 0x0F];
}

int gcrNybble(uint8_t code) {
  return kNybbles[code & 0x1F];
}

void gcrEncodeGroup(const uint8_t in[4], uint8_t out[5]) {
  uint64_t v = 0;
  // gcrCode masks its argument, so in[i] gives its low nybble. A first byte $08 becomes 01010
  // 01001, so out[0] is $52.
  for (int i = 0; i < 4; ++i) v = (v << 10) | (gcrCode(in[i] >> 4) << 5) | gcrCode(in[i]);
  for (int i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(v >> (32 - 8 * i));
}

bool gcrDecodeGroup(const uint8_t in[5], uint8_t out[4]) {
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) v = (v << 8) | in[i];
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    // The cast leaves bits of the neighbouring code above the low five; gcrNybble masks them off.
    const int high = gcrNybble(static_cast<uint8_t>(v >> (35 - 10 * i)));
    const int low = gcrNybble(static_cast<uint8_t>(v >> (30 - 10 * i)));
    valid = valid && high >= 0 && low >= 0;
    out[i] = static_cast<uint8_t>((std::max(high, 0) << 4) | std::max(low, 0));
  }
  return valid;
}

std::vector<uint8_t> gcrEncode(std::span<const uint8_t> bytes) {
  const size_t groups = (bytes.size() + 3) / 4;
  std::vector<uint8_t> out(groups * 5);
  for (size_t g = 0; g < groups; ++g) {
    uint8_t in[4] = {};
    std::copy_n(bytes.begin() + 4 * g, std::min<size_t>(4, bytes.size() - 4 * g), in);
    gcrEncodeGroup(in, &out[5 * g]);
  }
  return out;
}

bool gcrDecode(std::span<const uint8_t> gcr, std::vector<uint8_t>* bytes) {
  const size_t groups = gcr.size() / 5;
  bytes->assign(groups * 4, 0);
  bool valid = true;
  for (size_t g = 0; g < groups; ++g) {
    // Decoding stands before && so that groups after an invalid one are still decoded.
    valid = gcrDecodeGroup(&gcr[5 * g], &(*bytes)[4 * g]) && valid;
  }
  return valid;
}

}  // namespace sim
