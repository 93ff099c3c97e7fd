// What an NMOS 6502 leaves after ADC and SBC, worked out digit by digit the way the part's
// decimal adder does it, written apart from the core so that the two can be compared.
#pragma once

#include <cstdint>

namespace cputest {

struct ArithmeticResult {
  uint8_t a;
  uint8_t flags;  // N, V, Z and C in their P positions; the other bits 0
};

constexpr uint8_t kN = 0x80, kV = 0x40, kZ = 0x02, kC = 0x01;

inline ArithmeticResult referenceAdc(uint8_t a, uint8_t m, bool carry, bool decimal) {
  const int sum = a + m + (carry ? 1 : 0);
  const int signedSum = static_cast<int8_t>(a) + static_cast<int8_t>(m) + (carry ? 1 : 0);
  if (!decimal) {
    const uint8_t flags = static_cast<uint8_t>(
        (sum & 0x80 ? kN : 0) | (signedSum < -128 || signedSum > 127 ? kV : 0) |
        ((sum & 0xFF) == 0 ? kZ : 0) | (sum > 0xFF ? kC : 0));
    return {static_cast<uint8_t>(sum), flags};
  }
  // The low digit, with its decimal carry folded into the tens.
  int low = (a & 0x0F) + (m & 0x0F) + (carry ? 1 : 0);
  if (low >= 0x0A) low = ((low + 0x06) & 0x0F) + 0x10;
  // N and V see the sum before the high digit is adjusted, taken as signed.
  const int tensSigned = static_cast<int8_t>(a & 0xF0) + static_cast<int8_t>(m & 0xF0) + low;
  int result = (a & 0xF0) + (m & 0xF0) + low;
  if (result >= 0xA0) result += 0x60;
  const uint8_t flags = static_cast<uint8_t>(
      (tensSigned & 0x80 ? kN : 0) | (tensSigned < -128 || tensSigned > 127 ? kV : 0) |
      ((sum & 0xFF) == 0 ? kZ : 0) | (result >= 0x100 ? kC : 0));
  return {static_cast<uint8_t>(result), flags};
}

inline ArithmeticResult referenceSbc(uint8_t a, uint8_t m, bool carry, bool decimal) {
  const int borrow = carry ? 0 : 1;
  const int difference = a - m - borrow;
  const int signedDifference = static_cast<int8_t>(a) - static_cast<int8_t>(m) - borrow;
  // The flags follow the binary difference in both modes.
  const uint8_t flags = static_cast<uint8_t>(
      (difference & 0x80 ? kN : 0) | (signedDifference < -128 || signedDifference > 127 ? kV : 0) |
      ((difference & 0xFF) == 0 ? kZ : 0) | (difference >= 0 ? kC : 0));
  if (!decimal) return {static_cast<uint8_t>(difference), flags};
  int low = (a & 0x0F) - (m & 0x0F) - borrow;
  if (low < 0) low = ((low - 0x06) & 0x0F) - 0x10;
  int result = (a & 0xF0) - (m & 0xF0) + low;
  if (result < 0) result -= 0x60;
  return {static_cast<uint8_t>(result), flags};
}

}  // namespace cputest
