// Virtual time of the simulated machine, in nanoseconds.
#pragma once

#include <cstdint>

namespace sim {

using Nanos = uint64_t;

constexpr Nanos kMicro = 1000;
constexpr Nanos kMilli = 1000 * kMicro;
constexpr Nanos kSecond = 1000 * kMilli;
constexpr Nanos kNever = ~Nanos{0};

}  // namespace sim
